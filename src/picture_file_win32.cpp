// Writing a finished picture's bytes to a path with Windows' own file calls: a replaced file is
// only ever swapped whole for the new one (a temporary beside it, then ReplaceFileW, which keeps the
// file's attributes, security and creation time; MoveFileExW for a new file).
#include <algorithm>
#include <string>

#include "interrupt.h"
#include "picture_file.h"
#include "win32_text.h"

namespace {

// Closes a file handle when it goes.
class File {
  public:
    explicit File(HANDLE h) : h_(h) {}
    ~File() { close(); }
    File(const File&) = delete;
    File& operator=(const File&) = delete;
    bool ok() const { return h_ != INVALID_HANDLE_VALUE; }
    HANDLE get() const { return h_; }
    // The system's message when closing fails (a write the cache could not complete).
    std::optional<std::string> close() {
        if (!ok()) return std::nullopt;
        const BOOL closed = CloseHandle(h_);
        h_ = INVALID_HANDLE_VALUE;
        if (!closed) return system_message(GetLastError());
        return std::nullopt;
    }

  private:
    HANDLE h_;
};

std::optional<std::string> write_all(HANDLE file, const std::vector<uint8_t>& bytes) {
    size_t done = 0;
    while (done < bytes.size()) {
        const DWORD chunk = static_cast<DWORD>(std::min<size_t>(bytes.size() - done, 1u << 30));
        DWORD written = 0;
        if (!WriteFile(file, bytes.data() + done, chunk, &written, nullptr)) return system_message(GetLastError());
        done += written;
    }
    return std::nullopt;
}

std::wstring folder_of(const std::wstring& path) {
    const size_t slash = path.find_last_of(L"/\\");
    if (slash == std::wstring::npos) return path.size() >= 2 && path[1] == L':' ? path.substr(0, 2) + L"." : L".";
    // The root of a drive keeps its separator.
    if (slash == 0 || (slash == 2 && path[1] == L':')) return path.substr(0, slash + 1);
    return path.substr(0, slash);
}

// Writes over what is at `path`: the only way for a pipe, the console or a device, a file in a
// folder we may not write, or a file with other hard links. The picture is complete in memory
// before the first byte goes out, so only a failing write can leave the file partial.
std::optional<std::string> write_in_place(const std::wstring& path, const std::vector<uint8_t>& bytes) {
    File file(CreateFileW(path.c_str(), GENERIC_WRITE, FILE_SHARE_READ, nullptr, OPEN_ALWAYS, FILE_ATTRIBUTE_NORMAL,
                          nullptr));
    if (!file.ok()) return system_message(GetLastError());
    const bool disk = GetFileType(file.get()) == FILE_TYPE_DISK;
    if (disk) {
        // Room for the whole picture before a byte of the old one is overwritten.
        FILE_ALLOCATION_INFO room{};
        room.AllocationSize.QuadPart = static_cast<LONGLONG>(bytes.size());
        if (!SetFileInformationByHandle(file.get(), FileAllocationInfo, &room, sizeof room) &&
            GetLastError() == ERROR_DISK_FULL) {
            return system_message(ERROR_DISK_FULL);
        }
    }
    if (auto failed = write_all(file.get(), bytes)) return failed;
    if (disk && !SetEndOfFile(file.get())) return system_message(GetLastError());
    return file.close();
}

// The path a write to `path` lands on, links followed; empty when it can't be had.
std::wstring final_path(HANDLE file) {
    std::wstring out(MAX_PATH, L'\0');
    for (int tries = 0; tries < 2; ++tries) {
        const DWORD n = GetFinalPathNameByHandleW(file, out.data(), static_cast<DWORD>(out.size()), 0);
        if (n == 0) return {};
        if (n < out.size()) {
            out.resize(n);
            return out;
        }
        out.resize(n + 1);
    }
    return {};
}

// The device namespace (\\.\pipe\name, \\.\COM1): opened only to be written, since even a
// look at a pipe takes the one connection it may offer.
bool is_device_path(const std::wstring& path) {
    return path.size() > 4 && (path[0] == L'\\' || path[0] == L'/') && (path[1] == L'\\' || path[1] == L'/') &&
           path[2] == L'.' && (path[3] == L'\\' || path[3] == L'/');
}

}  // namespace

std::optional<std::string> write_picture_file(const std::string& path_utf8, const std::vector<uint8_t>& bytes) {
    const std::wstring path = widen(path_utf8);
    if (is_device_path(path)) return write_in_place(path, bytes);
    std::wstring target = path;
    bool exists = false;
    BY_HANDLE_FILE_INFORMATION info{};
    {
        // What is there now, links followed: opened for nothing but a look at it.
        File there(CreateFileW(path.c_str(), FILE_READ_ATTRIBUTES, FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE,
                               nullptr, OPEN_EXISTING, FILE_FLAG_BACKUP_SEMANTICS, nullptr));
        if (!there.ok()) {
            const DWORD error = GetLastError();
            // A missing folder, a name Windows refuses, ...: as a plain create would fail.
            if (error != ERROR_FILE_NOT_FOUND) return system_message(error);
            // A link that names no file yet: creating through it makes the file it names.
            const DWORD attributes = GetFileAttributesW(path.c_str());
            if (attributes != INVALID_FILE_ATTRIBUTES && (attributes & FILE_ATTRIBUTE_REPARSE_POINT)) {
                return write_in_place(path, bytes);
            }
        } else {
            exists = true;
            // The console or a device holds no earlier picture to keep, and replacing a file with
            // other hard links would part it from them.
            if (GetFileType(there.get()) != FILE_TYPE_DISK || !GetFileInformationByHandle(there.get(), &info) ||
                info.nNumberOfLinks > 1) {
                there.close();
                return write_in_place(path, bytes);
            }
            // A folder, or a file we may not write, is refused as a plain create would refuse it.
            if (info.dwFileAttributes & (FILE_ATTRIBUTE_DIRECTORY | FILE_ATTRIBUTE_READONLY)) {
                return system_message(ERROR_ACCESS_DENIED);
            }
            target = final_path(there.get());
            if (target.empty()) {
                there.close();
                return write_in_place(path, bytes);
            }
        }
    }
    if (exists) {
        // Refused where a plain create would be: security that denies us writing, or another
        // program holding the file without sharing it. Found before anything is written.
        File writable(CreateFileW(target.c_str(), GENERIC_WRITE | DELETE,
                                  FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE, nullptr, OPEN_EXISTING,
                                  FILE_ATTRIBUTE_NORMAL, nullptr));
        if (!writable.ok()) return system_message(GetLastError());
    }

    // The picture is written beside the file under a short name and takes its place once complete.
    const std::wstring folder = folder_of(target);
    const std::wstring pid = std::to_wstring(GetCurrentProcessId());
    std::wstring temporary;
    HANDLE made = INVALID_HANDLE_VALUE;
    DWORD create_error = 0;
    {
        SignalsHeld held;  // the file and its record of it come into being together
        for (int attempt = 0; attempt < 100 && made == INVALID_HANDLE_VALUE; ++attempt) {
            temporary = folder + L"\\.norvy-" + pid + L"-" + std::to_wstring(attempt);
            // Shared for deletion, so that Ctrl-C can remove it while it is still open.
            made = CreateFileW(temporary.c_str(), GENERIC_WRITE, FILE_SHARE_DELETE, nullptr, CREATE_NEW,
                               FILE_ATTRIBUTE_NORMAL, nullptr);
            create_error = GetLastError();
            if (made == INVALID_HANDLE_VALUE && create_error != ERROR_FILE_EXISTS) break;
        }
        if (made != INVALID_HANDLE_VALUE) set_pending_file(narrow(temporary));
    }
    File file(made);
    if (!file.ok()) {
        // A folder we may not write: an existing file is written in place, and a new one is
        // refused with the system's own text.
        if (exists && create_error == ERROR_ACCESS_DENIED) return write_in_place(target, bytes);
        return system_message(create_error);
    }

    std::optional<std::string> failed = write_all(file.get(), bytes);
    // The replacement keeps the file's creation time and attributes (ReplaceFileW would carry them
    // over too, where it is Windows' own; Wine's does not).
    if (!failed && exists && !SetFileTime(file.get(), &info.ftCreationTime, nullptr, nullptr))
        failed = system_message(GetLastError());
    // An earlier picture is replaced only by one that is on the disk.
    if (!failed && exists && !FlushFileBuffers(file.get())) failed = system_message(GetLastError());
    if (auto closing = file.close(); closing && !failed) failed = closing;
    const DWORD kept = FILE_ATTRIBUTE_HIDDEN | FILE_ATTRIBUTE_SYSTEM | FILE_ATTRIBUTE_ARCHIVE |
                       FILE_ATTRIBUTE_NOT_CONTENT_INDEXED;
    if (!failed && exists && (info.dwFileAttributes & kept) &&
        !SetFileAttributesW(temporary.c_str(), info.dwFileAttributes & kept)) {
        failed = system_message(GetLastError());
    }
    {
        SignalsHeld held;
        if (!failed) {
            const BOOL moved = exists ? ReplaceFileW(target.c_str(), temporary.c_str(), nullptr,
                                                     REPLACEFILE_IGNORE_MERGE_ERRORS | REPLACEFILE_IGNORE_ACL_ERRORS,
                                                     nullptr, nullptr)
                                      : MoveFileExW(temporary.c_str(), target.c_str(),
                                                    MOVEFILE_REPLACE_EXISTING | MOVEFILE_WRITE_THROUGH);
            if (!moved) failed = system_message(GetLastError());
        }
        if (failed) DeleteFileW(temporary.c_str());
        clear_pending_file();
    }
    return failed;
}

std::optional<std::string> missing_folder(const std::string& path) {
    // A device or a pipe is not looked at: it has no attributes to give ("Bad device type"), and a
    // pipe's one connection would go to the look.
    const std::wstring wide = widen(path);
    if (is_device_path(wide)) return std::nullopt;
    // A name in a folder that exists is merely not there yet; a folder that doesn't is another error.
    if (GetFileAttributesW(wide.c_str()) != INVALID_FILE_ATTRIBUTES) return std::nullopt;
    const DWORD error = GetLastError();
    if (error == ERROR_FILE_NOT_FOUND) return std::nullopt;
    return system_message(error);
}
