// PNG pictures: the file's chunks and pixels, byte-identical repeats, and what a failed write
// leaves behind (on Windows, see picture_file_win32_test.cpp).
#include <gtest/gtest.h>

#include <cerrno>
#include <cstring>
#include <fstream>
#include <functional>

#ifdef _WIN32
#include "win32_text.h"
#else
#include <fcntl.h>
#include <signal.h>
#include <sys/resource.h>
#include <sys/stat.h>
#include <unistd.h>
#endif

#include "file_fixture.h"
#include "gpu_fixture.h"
#include "headless.h"
#include "interrupt.h"

namespace {

// PNG stores its integers with the highest byte first: 00 00 03 E8 reads as 1000. The bytes are
// widened before the shift, as a byte of 128 or more shifted by 24 would not fit a signed int.
uint32_t be32(const uint8_t* p) { return uint32_t{p[0]} << 24 | uint32_t{p[1]} << 16 | uint32_t{p[2]} << 8 | p[3]; }

// The chunk types in file order, with runs of IDAT counted once.
std::vector<std::string> chunk_types(const std::vector<uint8_t>& png) {
    std::vector<std::string> types;
    // The first chunk follows the 8 bytes of signature. The loop needs 8 more bytes at each stop,
    // for a chunk's length and type.
    size_t at = 8;
    while (at + 8 <= png.size()) {
        std::string type(reinterpret_cast<const char*>(&png[at + 4]), 4);
        // Only IDAT is merged, and only with an IDAT right before it. Any other repeated chunk is
        // listed again, and IDATs split by another chunk show up twice.
        if (types.empty() || types.back() != type || type != "IDAT") types.push_back(type);
        // The length field counts only the data, so 12 is added for the length, the type and the
        // checksum. The header's 13 data bytes lead from 8 to 33.
        at += 12 + be32(&png[at]);
    }
    return types;
}

// Builds the same values at each call, so a picture written by snapshot and one made by render
// start from equal input.
std::vector<Instance> scene() {
    return {sprite(SpriteKind::Backdrop, {500, 20}, {400, 20}, {0.2f, 0.4f, 0.9f, 0.8f}, {380, 0, 0, 0}),
            sprite(SpriteKind::DotBody, {120.5f, 20}, {12, 12}, {1, 0.8f, 0.3f, 1}, {10, 3, 0, 0}),
            sprite(SpriteKind::Body, {900, 20}, {20, 20}, {0.9f, 0.9f, 1, 1}, {0, 1, 0.5f, 0.05f}, {0, 0, 0.3f, 2})};
}

using SnapshotTest = GpuTest;

TEST_F(SnapshotTest, FileHoldsOnlyHeaderDataAndEndWithTheRenderedPixels) {
    Folder folder;
    const std::string path = folder / "out.png";
    ASSERT_EQ(snapshot(path, 1000, 40, scene()), std::nullopt);

    std::vector<uint8_t> png = bytes_of(path);
    // Signature and header chunk take 33 bytes, so this check makes the fixed offsets below
    // readable.
    ASSERT_GT(png.size(), 33u);
    const uint8_t signature[8] = {0x89, 'P', 'N', 'G', '\r', '\n', 0x1a, '\n'};
    EXPECT_EQ(std::memcmp(png.data(), signature, 8), 0);
    EXPECT_EQ(chunk_types(png), (std::vector<std::string>{"IHDR", "IDAT", "IEND"}));
    // The header's data starts at 16, after 8 bytes of signature, 4 of length and 4 of type: width
    // at 16, height at 20, then single bytes for depth, colour type, compression, filter and
    // interlacing.
    EXPECT_EQ(be32(&png[16]), 1000u);
    EXPECT_EQ(be32(&png[20]), 40u);
    EXPECT_EQ(png[24], 8) << "bit depth";
    EXPECT_EQ(png[25], 6) << "colour type RGBA";
    EXPECT_EQ(png[28], 0) << "no interlacing";

    Picture decoded = decode(path);
    Picture rendered = render(1000, 40, scene());
    EXPECT_EQ(decoded.width, 1000u);
    EXPECT_EQ(decoded.height, 40u);
    EXPECT_EQ(decoded.rgba, rendered.rgba);
    // Two blank pictures would also be equal, so the comparison above isn't enough by itself.
    EXPECT_GT(changed_pixels(decoded), 1000u);
}

// Compares the files' bytes, not their decoded pixels, so a time stamp or anything else that
// varies between writes would fail here.
TEST_F(SnapshotTest, SameSpritesGiveByteIdenticalFiles) {
    Folder folder;
    ASSERT_EQ(snapshot(folder / "a.png", 300, 40, scene()), std::nullopt);
    ASSERT_EQ(snapshot(folder / "b.png", 300, 40, scene()), std::nullopt);
    EXPECT_EQ(bytes_of(folder / "a.png"), bytes_of(folder / "b.png"));
}

TEST(WritePng, MissingDirectoryReportsTheSystemsTextAndWritesNothing) {
    Folder folder;
    Picture p{2, 2, std::vector<uint8_t>(16, 200)};
#ifdef _WIN32
    // Windows tells a missing folder from a missing file, which would be ERROR_FILE_NOT_FOUND;
    // ENOENT stands for both elsewhere.
    const std::string missing = system_message(ERROR_PATH_NOT_FOUND);
#else
    const std::string missing = std::strerror(ENOENT);
#endif
    EXPECT_EQ(write_png(folder / "absent/out.png", p), missing);
    EXPECT_EQ(missing_folder(folder / "absent/out.png"), missing);
    // The file is missing here too, but its folder exists, and only the folder counts.
    EXPECT_EQ(missing_folder(folder / "out.png"), std::nullopt);
    EXPECT_TRUE(folder.names().empty());
}

#ifndef _WIN32

TEST(WritePng, FileIsCreatedWithReadWritePermissionsForAllBeforeTheMask) {
    Folder folder;
    // The mask can be read only by setting another, so it is put back at once. With a mask of 022
    // the file below must have mode 0644.
    const mode_t mask = umask(022);
    umask(mask);
    ASSERT_EQ(write_png(folder / "out.png", Picture{1, 1, {1, 2, 3, 4}}), std::nullopt);
    struct stat st;
    ASSERT_EQ(stat((folder / "out.png").c_str(), &st), 0);
    EXPECT_EQ(st.st_mode & 0777, 0666 & ~mask);
    EXPECT_EQ(folder.names(), std::vector<std::string>{"out.png"});
}

TEST(WritePng, FailedWriteKeepsTheExistingFileAndLeavesNoTemporary) {
    Folder folder;
    const std::string path = folder / "out.png";
    { std::ofstream(path, std::ios::binary) << "an earlier picture"; }

    // Noise does not compress: a 64 x 64 picture needs more than the 1000 bytes a file may have.
    Picture noise{64, 64, std::vector<uint8_t>(64 * 64 * 4)};
    // A fixed start makes the noise the same in each run. The top 8 bits of the state are used
    // because the low bits of such a generator repeat after short periods.
    uint32_t state = 12345;
    for (uint8_t& b : noise.rgba)
        b = static_cast<uint8_t>((state = state * 1664525u + 1013904223u) >> 24);

    struct rlimit old_limit;
    getrlimit(RLIMIT_FSIZE, &old_limit);
    // By default SIGXFSZ kills the process when a write passes the limit. Ignored, it lets the
    // write fail with an error that write_png can report.
    auto old_handler = signal(SIGXFSZ, SIG_IGN);
    struct rlimit small = old_limit;
    // Only the soft limit is lowered, as an ordinary process can't raise a lowered hard limit
    // again.
    small.rlim_cur = 1000;
    setrlimit(RLIMIT_FSIZE, &small);
    auto failed = write_png(path, noise);
    // The limit holds for the whole process, so it is lifted before any assertion can end the test
    // and leave it to later ones.
    setrlimit(RLIMIT_FSIZE, &old_limit);
    signal(SIGXFSZ, old_handler);

    ASSERT_TRUE(failed.has_value());
    EXPECT_FALSE(failed->empty());
    std::vector<uint8_t> kept = bytes_of(path);
    EXPECT_EQ(std::string(kept.begin(), kept.end()), "an earlier picture");
    EXPECT_EQ(folder.names(), std::vector<std::string>{"out.png"});
}

// Renaming a temporary onto link.png would put a plain file in the link's place, so the picture
// must go to the file the link names.
TEST(WritePng, SymbolicLinkStaysALinkToTheNewPicture) {
    Folder folder;
    { std::ofstream(folder / "real.png", std::ios::binary) << "an earlier picture"; }
    ASSERT_EQ(symlink("real.png", (folder / "link.png").c_str()), 0);
    ASSERT_EQ(write_png(folder / "link.png", Picture{1, 1, {1, 2, 3, 4}}), std::nullopt);
    struct stat st;
    // lstat describes the link itself, where stat would follow it to real.png.
    ASSERT_EQ(lstat((folder / "link.png").c_str(), &st), 0);
    EXPECT_TRUE(S_ISLNK(st.st_mode));
    EXPECT_EQ(decode(folder / "real.png").rgba, (std::vector<uint8_t>{1, 2, 3, 4}));
    EXPECT_EQ(folder.names().size(), 2u);
}

TEST(WritePng, PipeIsWrittenStraightThrough) {
    Folder folder;
    const std::string fifo = folder / "pipe";
    ASSERT_EQ(mkfifo(fifo.c_str(), 0600), 0);
    // Our end is open before the picture is written, and a tiny picture fits the pipe's buffer,
    // so nothing waits on anything.
    const int ours = open(fifo.c_str(), O_RDONLY | O_NONBLOCK);
    ASSERT_GE(ours, 0);
    EXPECT_EQ(write_png(fifo, Picture{1, 1, {9, 8, 7, 255}}), std::nullopt);
    std::vector<uint8_t> received(4096);
    const ssize_t got = read(ours, received.data(), received.size());
    close(ours);
    ASSERT_GE(got, 8);
    EXPECT_EQ(std::vector<uint8_t>(received.begin(), received.begin() + 8),
              (std::vector<uint8_t>{0x89, 'P', 'N', 'G', '\r', '\n', 0x1A, '\n'}));
    struct stat st;
    ASSERT_EQ(stat(fifo.c_str(), &st), 0);
    // A rename would have put a regular file where the pipe was.
    EXPECT_TRUE(S_ISFIFO(st.st_mode));
    EXPECT_EQ(folder.names(), std::vector<std::string>{"pipe"});
}

// The word struct is needed because the function stat hides the type of the same name. On failure
// the result is all zeros and the test is marked as failed.
struct stat stat_of(const std::string& path) {
    struct stat st {};
    EXPECT_EQ(stat(path.c_str(), &st), 0) << path;
    return st;
}

const Picture tiny{1, 1, {1, 2, 3, 4}};

// The name already fills the limit, so a temporary name made by adding to it would be refused as
// too long.
TEST(WritePng, FileNameOfTheLongestLegalLengthIsWritten) {
    Folder folder;
    const std::string name = std::string(251, 'n') + ".png";  // 255 bytes, the longest a name may be
    ASSERT_EQ(write_png(folder / name, tiny), std::nullopt);
    EXPECT_EQ(decode(folder / name).rgba, tiny.rgba);
    // The file exists by now, so this second write covers replacing it as well as creating it.
    ASSERT_EQ(write_png(folder / name, Picture{1, 1, {5, 6, 7, 8}}), std::nullopt);  // and replaced
    EXPECT_EQ(folder.names(), std::vector<std::string>{name});
}

TEST(WritePng, ReplacementKeepsTheFilesModeAndOwner) {
    Folder folder;
    const std::string path = folder / "private.png";
    { std::ofstream(path, std::ios::binary) << "an earlier picture"; }
    // Mode 0640 differs from the 0644 a new file gets under the common mask 022, so a mode that
    // isn't carried over shows.
    ASSERT_EQ(chmod(path.c_str(), 0640), 0);
    // Root may hand a file to another owner; anyone else can only check that their own is kept.
    const uid_t owner = geteuid() == 0 ? 65534 : geteuid();
    const gid_t group = geteuid() == 0 ? 65534 : getegid();
    ASSERT_EQ(chown(path.c_str(), owner, group), 0);
    ASSERT_EQ(write_png(path, tiny), std::nullopt);
    const struct stat st = stat_of(path);
    EXPECT_EQ(st.st_mode & 07777, 0640u);
    EXPECT_EQ(st.st_uid, owner);
    EXPECT_EQ(st.st_gid, group);
    EXPECT_EQ(decode(path).rgba, tiny.rgba);
    EXPECT_EQ(folder.names(), std::vector<std::string>{"private.png"});
}

TEST(WritePng, HardLinkedFileIsRewrittenForEveryName) {
    Folder folder;
    { std::ofstream(folder / "a.png", std::ios::binary) << "an earlier picture"; }
    ASSERT_EQ(link((folder / "a.png").c_str(), (folder / "b.png").c_str()), 0);
    ASSERT_EQ(write_png(folder / "a.png", tiny), std::nullopt);
    // One inode behind both names shows that the link between them survived; a rename would have
    // given a.png an inode of its own.
    EXPECT_EQ(stat_of(folder / "a.png").st_ino, stat_of(folder / "b.png").st_ino);
    EXPECT_EQ(decode(folder / "b.png").rgba, tiny.rgba);
    EXPECT_EQ(folder.names().size(), 2u);
}

// The link's target is relative, so it counts from the link's folder, not from the current
// directory.
TEST(WritePng, DanglingLinkCreatesTheFileItNames) {
    Folder folder;
    ASSERT_EQ(symlink("real.png", (folder / "link.png").c_str()), 0);
    ASSERT_EQ(write_png(folder / "link.png", tiny), std::nullopt);
    struct stat st {};
    ASSERT_EQ(lstat((folder / "link.png").c_str(), &st), 0);
    EXPECT_TRUE(S_ISLNK(st.st_mode));
    EXPECT_EQ(decode(folder / "real.png").rgba, tiny.rgba);
    EXPECT_EQ(folder.names().size(), 2u);
}

TEST(WritePng, LoopOfLinksIsRefusedAndLeftAlone) {
    Folder folder;
    ASSERT_EQ(symlink("b.png", (folder / "a.png").c_str()), 0);
    ASSERT_EQ(symlink("a.png", (folder / "b.png").c_str()), 0);
    EXPECT_EQ(write_png(folder / "a.png", tiny), std::string(std::strerror(ELOOP)));
    struct stat st {};
    ASSERT_EQ(lstat((folder / "a.png").c_str(), &st), 0);
    EXPECT_TRUE(S_ISLNK(st.st_mode));
    EXPECT_EQ(folder.names().size(), 2u);
}

// Permissions only bind a user who is not root: as root (CI runs as root), the write runs in a
// child process as nobody. `ours` is the file that user owns; `folder_mode` the folder's mode.
void as_ordinary_user(const Folder& folder, mode_t folder_mode, const std::string& ours,
                      const std::function<bool()>& body) {
    const bool root = geteuid() == 0;
    if (!ours.empty() && root) {
        ASSERT_EQ(chown(ours.c_str(), 65534, 65534), 0);
    }
    // Done here because the child, once it is nobody, doesn't own the folder and couldn't change
    // its mode.
    ASSERT_EQ(chmod(folder.path().c_str(), folder_mode), 0);
    // The body runs in a child process, so giving up root lasts only as long as the child. The
    // group must change first, since after setuid there is no right left to do it. Status 2 means
    // the user couldn't be changed and 1 that the body returned false. Only that status and
    // changes to files reach the parent; variables the body sets are lost.
    EXPECT_EXIT(
        {
            if (root && (setgid(65534) != 0 || setuid(65534) != 0)) _exit(2);
            _exit(body() ? 0 : 1);
        },
        testing::ExitedWithCode(0), "");
    // Gives the owner full access again, so that the folder's files can be listed and removed.
    chmod(folder.path().c_str(), 0700);
}

TEST(WritePng, ReadOnlyFileIsRefusedAsAPlainCreateWouldRefuseIt) {
    Folder folder;
    const std::string path = folder / "kept.png";
    { std::ofstream(path, std::ios::binary) << "an earlier picture"; }
    ASSERT_EQ(chmod(path.c_str(), 0444), 0);
    // The folder is writable, so a rename could replace the file: it must not.
    as_ordinary_user(folder, 0777, path, [&] { return write_png(path, tiny) == std::string(std::strerror(EACCES)); });
    const std::vector<uint8_t> kept = bytes_of(path);
    EXPECT_EQ(std::string(kept.begin(), kept.end()), "an earlier picture");
    EXPECT_EQ(folder.names(), std::vector<std::string>{"kept.png"});
}

TEST(WritePng, WritableFileInAFolderWeMayNotWriteIsWrittenInPlace) {
    Folder folder;
    const std::string path = folder / "ours.png";
    { std::ofstream(path, std::ios::binary) << "an earlier picture, longer than the new one"; }
    const ino_t inode = stat_of(path).st_ino;
    // Mode 0555 allows no new name in the folder, so neither a temporary nor a rename is possible.
    // The unchanged inode below shows that the file itself was written.
    as_ordinary_user(folder, 0555, path, [&] { return write_png(path, tiny) == std::nullopt; });
    EXPECT_EQ(decode(path).rgba, tiny.rgba);  // the old tail is cut off
    EXPECT_EQ(stat_of(path).st_ino, inode);
    EXPECT_EQ(folder.names(), std::vector<std::string>{"ours.png"});
}

TEST(WritePng, NewFileInAFolderWeMayNotWriteIsRefused) {
    Folder folder;
    // The empty name means there is no file to hand to the other user.
    as_ordinary_user(folder, 0555, "",
                     [&] { return write_png(folder / "new.png", tiny) == std::string(std::strerror(EACCES)); });
    EXPECT_TRUE(folder.names().empty());
}

// SIGINT and SIGTERM end the run as their default action would, and take the temporary file
// being written with them.
TEST(WritePng, InterruptedRunRemovesItsTemporaryFile) {
    for (const int signal_number : {SIGINT, SIGTERM}) {
        Folder folder;
        const std::string temporary = folder / ".norvy-1-0";
        // The signal ends the process, so each one gets its own child. The child must die by the
        // signal itself: exiting with a status, or returning from raise, fails the test.
        EXPECT_EXIT(
            {
                end_cleanly_on_signals();
                {
                    SignalsHeld held;
                    std::ofstream(temporary) << "half a picture";
                    set_pending_file(temporary);
                }
                raise(signal_number);
            },
            testing::KilledBySignal(signal_number), "");
        // The child was killed before it could run the folder's destructor, so an empty listing
        // means that ending by the signal removed the file.
        EXPECT_TRUE(folder.names().empty()) << signal_number;
    }
}

#endif

}  // namespace
