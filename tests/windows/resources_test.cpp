// Norvy.scr read as Windows reads it without running it: the name the Screen Saver Settings list
// shows, the file's properties and the manifest, through Windows' own resource calls. Run from the
// folder that holds Norvy.scr.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "win32_text.h"
// After windows.h, which it builds on.
#include <winver.h>

namespace {

// Opens Norvy.scr as data and checks what its resources say, without running it. The fixture turns
// the relative name into a full path and maps the file before each test, then releases it
// afterwards. The string and manifest tests read through that module handle, while the version
// test goes back to the file by its path.
std::wstring program_path() {
    wchar_t full[MAX_PATH];
    const DWORD n = GetFullPathNameW(L"Norvy.scr", MAX_PATH, full, nullptr);
    // On success n leaves out the terminator; if the buffer is too small it is the size needed,
    // and 0 means failure. Both failures give an empty path, which SetUp then reports.
    return n > 0 && n < MAX_PATH ? std::wstring(full, n) : std::wstring();
}

class ProgramResources : public ::testing::Test {
  protected:
    void SetUp() override {
        path_ = program_path();
        // These flags map the file for its resources only: no entry point runs and no imports are
        // loaded.
        module_ = LoadLibraryExW(path_.c_str(), nullptr, LOAD_LIBRARY_AS_DATAFILE | LOAD_LIBRARY_AS_IMAGE_RESOURCE);
        ASSERT_NE(module_, nullptr) << "Norvy.scr can't be opened for its resources: "
                                    << narrow(path_) << " (" << GetLastError() << ")";
    }
    void TearDown() override {
        // TearDown also runs after SetUp has failed, when module_ is still null.
        if (module_) FreeLibrary(module_);
    }

    // A string of the version information's US English block, or "(none)".
    std::string version_string(const std::vector<char>& info, const wchar_t* name) {
        // For ProductName the key becomes \StringFileInfo\040904B0\ProductName.
        const std::wstring key = std::wstring(L"\\StringFileInfo\\040904B0\\") + name;
        void* value = nullptr;
        UINT length = 0;
        // On success value points into info, so it is copied out by narrow and never freed.
        if (!VerQueryValueW(info.data(), key.c_str(), &value, &length) || length == 0) return "(none)";
        return narrow(static_cast<const wchar_t*>(value));
    }

    std::wstring path_;
    HMODULE module_ = nullptr;
};

TEST_F(ProgramResources, TheSaversNameForWindowsListIsStringOne) {
    wchar_t name[64] = {};
    ASSERT_GT(LoadStringW(module_, 1, name, 64), 0) << "no string 1";
    EXPECT_EQ(narrow(name), "Norvy");
}

TEST_F(ProgramResources, ThePropertiesNameTheSaverAndItsVersion) {
    DWORD ignored = 0;
    const DWORD size = GetFileVersionInfoSizeW(path_.c_str(), &ignored);
    ASSERT_GT(size, 0u) << "no version information";
    std::vector<char> info(size);
    ASSERT_TRUE(GetFileVersionInfoW(path_.c_str(), 0, size, info.data()));

    VS_FIXEDFILEINFO* fixed = nullptr;
    UINT length = 0;
    // The root block "\" holds the fixed numbers; fixed points into info, which must stay alive
    // and unchanged.
    ASSERT_TRUE(VerQueryValueW(info.data(), L"\\", reinterpret_cast<void**>(&fixed), &length));
    ASSERT_GE(length, sizeof(VS_FIXEDFILEINFO));
    EXPECT_EQ(fixed->dwSignature, 0xFEEF04BDu);
    EXPECT_EQ(fixed->dwFileType, static_cast<DWORD>(VFT_APP));
    // "1.0" for 1.0.0.0, "1.2.3" for 1.2.3.0: the text leaves a zero patch out.
    std::string numbers = std::to_string(HIWORD(fixed->dwFileVersionMS)) + "." +
                          std::to_string(LOWORD(fixed->dwFileVersionMS));
    if (HIWORD(fixed->dwFileVersionLS) != 0) numbers += "." + std::to_string(HIWORD(fixed->dwFileVersionLS));
    EXPECT_EQ(fixed->dwFileVersionMS, fixed->dwProductVersionMS);
    EXPECT_GT(fixed->dwFileVersionMS, 0u) << "version 0.0";

    EXPECT_EQ(version_string(info, L"FileDescription"), "Norvy screen saver");
    EXPECT_EQ(version_string(info, L"ProductName"), "Norvy");
    EXPECT_EQ(version_string(info, L"OriginalFilename"), "Norvy.scr");
    // The text and the numbers are the same version.
    EXPECT_EQ(version_string(info, L"FileVersion"), numbers);
    EXPECT_EQ(version_string(info, L"ProductVersion"), numbers);
}

TEST_F(ProgramResources, TheManifestAsksForSharpPixelsOnEveryMonitor) {
    HRSRC found = FindResourceW(module_, MAKEINTRESOURCEW(1), MAKEINTRESOURCEW(24));  // RT_MANIFEST
    ASSERT_NE(found, nullptr) << "no manifest";
    const auto* text = static_cast<const char*>(LockResource(LoadResource(module_, found)));
    ASSERT_NE(text, nullptr);
    // A resource has no terminator to rely on, so its length comes from SizeofResource.
    const std::string manifest(text, SizeofResource(module_, found));
    // A plain text search, so different spacing or quoting in the manifest would fail too.
    EXPECT_NE(manifest.find("<dpiAwareness xmlns=\"http://schemas.microsoft.com/SMI/2016/WindowsSettings\">"
                            "PerMonitorV2"),
              std::string::npos)
        << manifest;
    EXPECT_NE(manifest.find("name=\"Microsoft.Windows.Common-Controls\" version=\"6.0.0.0\""), std::string::npos)
        << manifest;
    // One @ anywhere fails this, even in a comment.
    EXPECT_EQ(manifest.find('@'), std::string::npos) << "a placeholder left in the manifest:\n" << manifest;
}

}  // namespace
