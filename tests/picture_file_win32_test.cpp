// Picture files on Windows: an existing file is only ever replaced whole, keeps what Windows keeps
// of a file (its attributes and creation time), and is refused or written in place where a plain
// create would refuse it or a replacement can't work.
#include <gtest/gtest.h>

#include <string>
#include <thread>

#include "file_fixture.h"
#include "headless.h"
#include "win32_text.h"

namespace {

// The four channel values all differ, so swapped channels or a lost alpha would show when the
// decoded picture is compared with this one.
const Picture tiny{1, 1, {1, 2, 3, 4}};

// The stream is a temporary, so the file is flushed and closed when the statement ends, before a
// test hands the path to write_png. Binary mode keeps the bytes as given, which text_of relies on
// for an exact comparison.
void write_text(const std::string& path, const std::string& text) {
    std::ofstream(std::filesystem::u8path(path), std::ios::binary) << text;
}

std::string text_of(const std::string& path) {
    const std::vector<uint8_t> bytes = bytes_of(path);
    return std::string(bytes.begin(), bytes.end());
}

// Only for a file known to exist: a failed query returns INVALID_FILE_ATTRIBUTES, which has every
// bit set and would pass a test for any attribute.
DWORD attributes_of(const std::string& path) { return GetFileAttributesW(widen(path).c_str()); }

TEST(WritePng, NewFileLeavesNothingElseBehind) {
    Folder folder;
    ASSERT_EQ(write_png(folder / "out.png", tiny), std::nullopt);
    EXPECT_EQ(decode(folder / "out.png").rgba, tiny.rgba);
    // The whole listing is compared, so a temporary file left beside the picture fails the test
    // too.
    EXPECT_EQ(folder.names(), std::vector<std::string>{"out.png"});
}

TEST(WritePng, PathsAreUtf8) {
    Folder folder;
    const std::string name = "Bild \xC3\xBC \xE2\x98\xBE.png";  // "Bild ü ☾.png"
    ASSERT_EQ(write_png(folder / name, tiny), std::nullopt);
    EXPECT_EQ(folder.names(), std::vector<std::string>{name});
    EXPECT_EQ(decode(folder / name).rgba, tiny.rgba);
}

TEST(WritePng, ReplacementKeepsTheFilesAttributes) {
    Folder folder;
    const std::string path = folder / "kept.png";
    write_text(path, "an earlier picture");
    ASSERT_TRUE(SetFileAttributesW(widen(path).c_str(), FILE_ATTRIBUTE_HIDDEN));
    ASSERT_EQ(write_png(path, tiny), std::nullopt);
    EXPECT_EQ(decode(path).rgba, tiny.rgba);
    EXPECT_TRUE(attributes_of(path) & FILE_ATTRIBUTE_HIDDEN);
    EXPECT_EQ(folder.names(), std::vector<std::string>{"kept.png"});
}

// Sets a file's creation time; false when the file system can't hold one that was set (Wine on a
// Linux file system).
bool set_creation_time(const std::string& path, FILETIME when) {
    // FILE_WRITE_ATTRIBUTES is all the access SetFileTime needs; the contents are not opened for
    // writing.
    HANDLE file = CreateFileW(widen(path).c_str(), FILE_WRITE_ATTRIBUTES, FILE_SHARE_READ, nullptr, OPEN_EXISTING,
                              FILE_ATTRIBUTE_NORMAL, nullptr);
    if (file == INVALID_HANDLE_VALUE) return false;
    const bool set = SetFileTime(file, &when, nullptr, nullptr);
    CloseHandle(file);
    WIN32_FILE_ATTRIBUTE_DATA data{};
    // A successful SetFileTime doesn't prove the time was stored, so it is read back by path,
    // after the handle is closed, and must match exactly.
    return set && GetFileAttributesExW(widen(path).c_str(), GetFileExInfoStandard, &data) &&
           CompareFileTime(&data.ftCreationTime, &when) == 0;
}

TEST(WritePng, ReplacementKeepsTheFilesCreationTime) {
    Folder folder;
    const std::string path = folder / "kept.png";
    write_text(path, "an earlier picture");
    ULARGE_INTEGER long_ago;
    // FILETIME counts steps of 100 ns from 1601-01-01. Divided by 10,000,000 this is
    // 12,622,780,800 seconds, or 146,097 days, which is exactly 400 Gregorian years.
    long_ago.QuadPart = 126227808000000000ull;  // 2001-01-01
    const FILETIME created{long_ago.LowPart, long_ago.HighPart};
    if (!set_creation_time(path, created)) GTEST_SKIP() << "this file system keeps no creation time that was set";
    ASSERT_EQ(write_png(path, tiny), std::nullopt);
    WIN32_FILE_ATTRIBUTE_DATA data{};
    ASSERT_TRUE(GetFileAttributesExW(widen(path).c_str(), GetFileExInfoStandard, &data));
    EXPECT_EQ(CompareFileTime(&data.ftCreationTime, &created), 0);
    EXPECT_EQ(decode(path).rgba, tiny.rgba);
}

TEST(WritePng, ReadOnlyFileIsRefusedAsAPlainCreateWouldRefuseIt) {
    Folder folder;
    const std::string path = folder / "kept.png";
    write_text(path, "an earlier picture");
    ASSERT_TRUE(SetFileAttributesW(widen(path).c_str(), FILE_ATTRIBUTE_READONLY));
    EXPECT_EQ(write_png(path, tiny), system_message(ERROR_ACCESS_DENIED));
    EXPECT_EQ(text_of(path), "an earlier picture");
    EXPECT_EQ(folder.names(), std::vector<std::string>{"kept.png"});
    // Windows refuses to delete a read-only file, so the attribute is cleared to leave this one
    // removable.
    SetFileAttributesW(widen(path).c_str(), FILE_ATTRIBUTE_NORMAL);
}

// Another program holding the file open, not sharing it: the new picture can't take its place,
// and the old one stays whole, with no temporary left beside it.
TEST(WritePng, FileHeldByAnotherProgramIsKeptWhole) {
    Folder folder;
    const std::string path = folder / "held.png";
    write_text(path, "an earlier picture");
    // Sharing only FILE_SHARE_READ makes Windows refuse others both writing and deleting while
    // this handle is open, so neither a rewrite in place nor a rename over the file can succeed.
    HANDLE held = CreateFileW(widen(path).c_str(), GENERIC_READ, FILE_SHARE_READ, nullptr, OPEN_EXISTING,
                              FILE_ATTRIBUTE_NORMAL, nullptr);
    ASSERT_NE(held, INVALID_HANDLE_VALUE);
    const auto failed = write_png(path, tiny);
    // Closed before the first assertion that can end the test early, so the handle can't leak and
    // keep the file locked.
    CloseHandle(held);
    ASSERT_TRUE(failed.has_value());
    EXPECT_FALSE(failed->empty());
    EXPECT_EQ(text_of(path), "an earlier picture");
    EXPECT_EQ(folder.names(), std::vector<std::string>{"held.png"});
}

// Both names lead to one file. Renaming a temporary over a.png would leave b.png with the earlier
// text, so the picture has to be written into the existing file.
TEST(WritePng, HardLinkedFileIsRewrittenForEveryName) {
    Folder folder;
    write_text(folder / "a.png", "an earlier picture");
    ASSERT_TRUE(CreateHardLinkW(widen(folder / "b.png").c_str(), widen(folder / "a.png").c_str(), nullptr));
    ASSERT_EQ(write_png(folder / "a.png", tiny), std::nullopt);
    EXPECT_EQ(decode(folder / "b.png").rgba, tiny.rgba);
    EXPECT_EQ(folder.names().size(), 2u);
}

TEST(WritePng, FolderIsRefused) {
    Folder folder;
    ASSERT_TRUE(CreateDirectoryW(widen(folder / "pictures").c_str(), nullptr));
    EXPECT_EQ(write_png(folder / "pictures", tiny), system_message(ERROR_ACCESS_DENIED));
    EXPECT_EQ(folder.names(), std::vector<std::string>{"pictures"});
}

TEST(WritePng, PipeIsWrittenStraightThrough) {
    // The process id keeps test runs at the same time from meeting on one pipe name.
    const std::string name = "\\\\.\\pipe\\norvy-test-" + std::to_string(GetCurrentProcessId());
    HANDLE ours = CreateNamedPipeW(widen(name).c_str(), PIPE_ACCESS_INBOUND, PIPE_TYPE_BYTE | PIPE_WAIT, 1, 0,
                                   1 << 16, 0, nullptr);
    ASSERT_NE(ours, INVALID_HANDLE_VALUE);
    std::vector<uint8_t> received;
    // Connecting and reading both block, so they need a thread of their own while write_png runs
    // on this one. If the writer connects first, ConnectNamedPipe reports failure, but the pipe is
    // connected and reading works.
    std::thread reader([&] {
        ConnectNamedPipe(ours, nullptr);
        uint8_t buffer[4096];
        DWORD got = 0;
        // Once the writer has closed its end and the pipe is empty, ReadFile fails, and that ends
        // the loop.
        while (ReadFile(ours, buffer, sizeof buffer, &got, nullptr) && got > 0)
            received.insert(received.end(), buffer, buffer + got);
    });
    EXPECT_EQ(write_png(name, tiny), std::nullopt);
    // The vector has no lock: it may be read here only because the thread that fills it has ended.
    reader.join();
    CloseHandle(ours);
    ASSERT_GE(received.size(), 8u);
    EXPECT_EQ(std::vector<uint8_t>(received.begin(), received.begin() + 8),
              (std::vector<uint8_t>{0x89, 'P', 'N', 'G', '\r', '\n', 0x1A, '\n'}));
}

}  // namespace
