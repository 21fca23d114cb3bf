// Writing a finished picture's bytes to a path with POSIX calls: a replaced file is only ever
// swapped whole for the new one (a temporary beside it, renamed over it), keeping its mode and owner.
#include <fcntl.h>
#include <limits.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <cstring>

#include "interrupt.h"
#include "picture_file.h"

namespace {

std::string system_error(int number) { return std::strerror(number); }

// Writes every byte at the descriptor's position; the system's message on failure.
std::optional<std::string> write_all(int fd, const std::vector<uint8_t>& bytes) {
    size_t done = 0;
    while (done < bytes.size()) {
        const ssize_t n = write(fd, bytes.data() + done, bytes.size() - done);
        if (n < 0 && errno == EINTR) continue;
        if (n < 0) return system_error(errno);
        done += static_cast<size_t>(n);
    }
    return std::nullopt;
}

// Follows symbolic links to the path a write lands on, whether or not a file is there yet (a
// dangling link names the file to create).
std::string resolve_links(std::string path) {
    for (int hops = 0; hops < 40; ++hops) {
        struct stat st {};
        if (lstat(path.c_str(), &st) != 0 || !S_ISLNK(st.st_mode)) return path;
        std::vector<char> buffer(PATH_MAX);
        const ssize_t n = readlink(path.c_str(), buffer.data(), buffer.size());
        if (n <= 0 || static_cast<size_t>(n) >= buffer.size()) return path;
        std::string to(buffer.data(), static_cast<size_t>(n));
        const size_t slash = path.find_last_of('/');
        if (to.front() != '/' && slash != std::string::npos) to = path.substr(0, slash + 1) + to;
        path = to;
    }
    return path;  // a loop of links: opening it reports the system's text
}

std::string folder_of(const std::string& path) {
    const size_t slash = path.find_last_of('/');
    if (slash == std::string::npos) return ".";
    return slash == 0 ? "/" : path.substr(0, slash);
}

// Writes over what is at `path`: the only way for a pipe or a device, a file in a folder we may not
// write, or a file with other hard links. The picture is complete in memory before the first byte
// goes out, so only a failing write (or a kill during it) can leave the file partial.
std::optional<std::string> write_in_place(const std::string& path, const std::vector<uint8_t>& bytes) {
    const int fd = open(path.c_str(), O_WRONLY | O_CREAT | O_CLOEXEC, 0666);
    if (fd < 0) return system_error(errno);
    struct stat st {};
    const bool regular = fstat(fd, &st) == 0 && S_ISREG(st.st_mode);
    std::optional<std::string> failed;
#ifdef __linux__
    // Room for the whole picture before a byte of the old one is overwritten, where the file system
    // can promise it.
    if (regular && fallocate(fd, FALLOC_FL_KEEP_SIZE, 0, static_cast<off_t>(bytes.size())) != 0 && errno == ENOSPC) {
        failed = system_error(errno);
    }
#endif
    if (!failed) failed = write_all(fd, bytes);
    if (!failed && regular && ftruncate(fd, static_cast<off_t>(bytes.size())) != 0) failed = system_error(errno);
    if (close(fd) != 0 && !failed) failed = system_error(errno);
    return failed;
}

}  // namespace

std::optional<std::string> write_picture_file(const std::string& path, const std::vector<uint8_t>& bytes) {
    struct stat existing {};
    const bool exists = stat(path.c_str(), &existing) == 0;
    // A loop of links or a folder we may not search fails as a plain create would.
    if (!exists && errno != ENOENT) return system_error(errno);
    // A pipe or a device holds no earlier picture to keep, and renaming over a file with other
    // hard links would part it from them.
    if (exists && (!S_ISREG(existing.st_mode) || existing.st_nlink > 1)) return write_in_place(path, bytes);
    // A symbolic link stays a link: the picture goes to the file it names, or creates it. A link
    // that names no path (/proc/self/fd/...) is written through.
    const std::string target = resolve_links(path);
    struct stat resolved {};
    if (exists && (stat(target.c_str(), &resolved) != 0 || resolved.st_dev != existing.st_dev ||
                   resolved.st_ino != existing.st_ino)) {
        return write_in_place(path, bytes);
    }
    // A file we may not write is refused, as a plain create would refuse it.
    if (exists && faccessat(AT_FDCWD, target.c_str(), W_OK, AT_EACCESS) != 0) return system_error(errno);

    // The picture is written beside the file under a short name and renamed over it once complete.
    const std::string folder = folder_of(target);
    char pid[16];
    std::snprintf(pid, sizeof pid, "%x", static_cast<unsigned>(getpid()));
    std::string temporary;
    int fd = -1, create_error = 0;
    {
        SignalsHeld held;  // the file and its record of it come into being together
        for (int attempt = 0; attempt < 100 && fd < 0; ++attempt) {
            temporary = folder + "/.norvy-" + pid + "-" + std::to_string(attempt);
            fd = open(temporary.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC, 0666);
            create_error = errno;
            if (fd < 0 && create_error != EEXIST) break;
        }
        if (fd >= 0) set_pending_file(temporary);
    }
    if (fd < 0) {
        // A folder we may not write: an existing file is written in place, and a new one is
        // refused with the system's own text.
        if (create_error == EACCES || create_error == EPERM || create_error == EROFS) {
            return write_in_place(target, bytes);
        }
        return system_error(create_error);
    }

    std::optional<std::string> failed;
    if (exists) {
        // The replacement keeps the file's owner where the process may set it (else at least its
        // group; else it is the process's own, as a new file would be) and its mode: a private
        // picture stays private.
        if (fchown(fd, existing.st_uid, existing.st_gid) != 0)
            (void)!fchown(fd, static_cast<uid_t>(-1), existing.st_gid);
        if (fchmod(fd, existing.st_mode & 07777) != 0) failed = system_error(errno);
    }
    if (!failed) failed = write_all(fd, bytes);
    // An earlier picture is replaced only by one that is on the disk.
    if (!failed && exists && fsync(fd) != 0) failed = system_error(errno);
    if (close(fd) != 0 && !failed) failed = system_error(errno);
    {
        SignalsHeld held;
        if (!failed && std::rename(temporary.c_str(), target.c_str()) != 0) failed = system_error(errno);
        if (failed) unlink(temporary.c_str());
        clear_pending_file();
    }
    return failed;
}

std::optional<std::string> missing_folder(const std::string& path) {
    struct stat st {};
    if (stat(path.c_str(), &st) == 0) return std::nullopt;
    const std::string folder = folder_of(resolve_links(path));
    if (stat(folder.c_str(), &st) != 0) return system_error(errno);
    if (!S_ISDIR(st.st_mode)) return system_error(ENOTDIR);
    return std::nullopt;
}
