// Files on POSIX file systems: saves by mkstemp, fsync and rename,
// non-blocking opens, the XDG state folder, and a folder held open for
// openat, and standard streams that wait out a full pipe. Shared by the POSIX
// console and the web build, whose file systems act the same way.
#ifndef _GNU_SOURCE
#define _GNU_SOURCE  // fopencookie
#endif
#include <fcntl.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstdlib>
#include <cstring>
#include <filesystem>

#include "Platform.h"

namespace marigold::console::platform {
namespace {

// Closes `fd` and gives null, keeping errno as it was.
std::FILE* CloseKeepingErrno(int fd) {
    const int error = errno;
    close(fd);
    errno = error;
    return nullptr;
}

// `fd`, opened without waiting, made to wait as usual again and given a stream.
std::FILE* StreamOf(int fd, const char* mode) {
    const int flags = fcntl(fd, F_GETFL);
    if (flags >= 0) fcntl(fd, F_SETFL, flags & ~O_NONBLOCK);
    std::FILE* f = fdopen(fd, mode);
    return f != nullptr ? f : CloseKeepingErrno(fd);
}

// The state of one standard stream as StandardStream writes it.
struct StandardCookie {
    int fd = -1;
    int error = 0;  // why the first failed write failed
    std::FILE* stream = nullptr;
};
StandardCookie standardCookies[3];  // by descriptor: 1 and 2

// A write refused because a non-blocking pipe is full.
bool WouldWait(int error) {
#if EAGAIN != EWOULDBLOCK
    if (error == EWOULDBLOCK) return true;
#endif
    return error == EAGAIN;
}

// Writes all `size` bytes, retrying what a signal interrupted and waiting
// out a full pipe. After a real failure (recorded) it tells the C library
// that nothing was written; what went out before stays written.
ssize_t WriteWhole(void* cookie, const char* data, size_t size) {
    auto& state = *static_cast<StandardCookie*>(cookie);
#ifdef __EMSCRIPTEN__
    // The web build's standard output holds whole blocks (StandardStream):
    // what it holds goes out before a message on standard error, as when it
    // went out line by line.
    if (state.fd == 2 && standardCookies[1].stream != nullptr) std::fflush(standardCookies[1].stream);
#endif
    std::size_t done = 0;
    while (done < size) {
        const ssize_t wrote = write(state.fd, data + done, size - done);
        if (wrote > 0) {
            done += static_cast<std::size_t>(wrote);
            continue;
        }
        const int error = wrote == 0 ? EIO : errno;
        if (error == EINTR && !TerminationRequested()) continue;
        if (WouldWait(error) && WaitUntilWritable(state.fd)) continue;
        if (state.error == 0) state.error = error;
        errno = error;
        // The C library marks the stream failed: glibc for any short count
        // (and wants no negative one), other libraries (musl) for -1 alone.
#ifdef __GLIBC__
        return 0;
#else
        return -1;
#endif
    }
    return static_cast<ssize_t>(size);
}
}  // namespace

std::FILE* StandardStream(int fd) {
    StandardCookie& state = standardCookies[fd == 2 ? 2 : 1];
    if (state.stream != nullptr) return state.stream;
    std::FILE* standard = fd == 2 ? stderr : stdout;
    state.fd = fd;
    cookie_io_functions_t functions{};
    functions.write = WriteWhole;
    std::FILE* f = fopencookie(&state, "w", functions);
    if (f == nullptr) return standard;
    state.stream = f;
    // As the C library buffers the standard stream: standard error not at
    // all, standard output by lines at a terminal and else by blocks of the
    // size it would take, so that output and messages interleave as before.
    // Whether it is a terminal is the platform's answer (the web build's
    // runtime takes every character device, its standard streams included,
    // for one); a web page, where a person watches, gets lines as a
    // terminal does.
    if (fd == 2) {
        setvbuf(f, nullptr, _IONBF, 0);
    } else {
        const int mode = IsTerminal(f) || TypedInPage() ? _IOLBF : _IOFBF;
#if defined(__EMSCRIPTEN__)
        // The web build: blocks of 64 KiB, since every write is a call out
        // to JavaScript and Node.js (its library's BUFSIZ is 1 KiB).
        // Standard error takes out what is here first (WriteWhole), so
        // messages come after the output before them, whatever the size.
        static char buffer[std::size_t{1} << 16];
        setvbuf(f, buffer, mode, sizeof buffer);
        // Standard input likewise: every read of its 1 KiB buffer was a
        // call out to Node.js, half of an input-bound run. (A read at a
        // terminal or from the page still gives what is there, a line.)
        static char input[std::size_t{1} << 16];
        setvbuf(stdin, input, _IOFBF, sizeof input);
#elif defined(__GLIBC__)
        // glibc gives the standard stream a buffer of the descriptor's block
        // size (a stream of its own gets BUFSIZ); kept to the end, since the
        // library flushes its streams after everything else at exit.
        struct stat info {};
        std::size_t size = BUFSIZ;
        if (fstat(fd, &info) == 0 && info.st_blksize > 0) size = static_cast<std::size_t>(info.st_blksize);
        static char* const buffer = new char[size];
        setvbuf(f, buffer, mode, size);
#else
        // Other libraries (musl) give both a buffer of BUFSIZ.
        setvbuf(f, nullptr, mode, 0);
#endif
    }
    return f;
}

int StandardStreamError(std::FILE* stream) {
    for (const StandardCookie& state : standardCookies) {
        if (state.stream != nullptr && state.stream == stream) return state.error;
    }
    return 0;
}

const int* StandardStreamErrorSlot(std::FILE* stream) {
    for (const StandardCookie& state : standardCookies) {
        if (state.stream != nullptr && state.stream == stream) return &state.error;
    }
    return nullptr;
}

int DescriptorOf(std::FILE* stream) {
    for (const StandardCookie& state : standardCookies) {
        if (state.stream != nullptr && state.stream == stream) return state.fd;
    }
    return fileno(stream);
}

std::FILE* OpenForReading(const std::string& name, const char* mode, bool& notRegular) {
    notRegular = false;
    // Without waiting: opening a pipe for reading would wait for a writer.
    const int fd = open(name.c_str(), O_RDONLY | O_NONBLOCK | O_NOCTTY | O_CLOEXEC);
    if (fd < 0) return nullptr;
    struct stat info {};
    if (fstat(fd, &info) != 0) return CloseKeepingErrno(fd);
    // A folder is let through: reading it fails with a reason of its own.
    if (!S_ISREG(info.st_mode) && !S_ISDIR(info.st_mode)) {
        notRegular = true;
        return CloseKeepingErrno(fd);
    }
    return StreamOf(fd, mode);
}
std::string StateHome(std::string& problem) {
    // The XDG base-directory convention: only an absolute path counts.
    const char* state = std::getenv("XDG_STATE_HOME");
    if (state != nullptr && std::filesystem::path(state).is_absolute()) return state;
    const char* home = std::getenv("HOME");
    if (home != nullptr && *home != '\0') return (std::filesystem::path(home) / ".local" / "state").string();
    problem = "neither XDG_STATE_HOME nor HOME is set";
    return {};
}

std::string SaveTarget(const std::string& name, bool& danglingLink) {
    danglingLink = false;
    struct stat info {};
    if (lstat(name.c_str(), &info) == 0 && S_ISLNK(info.st_mode)) {
        if (char* real = realpath(name.c_str(), nullptr)) {
            std::string target = real;
            std::free(real);
            return target;
        }
        danglingLink = errno == ENOENT;
    }
    return name;
}

FileKind KindOf(const std::string& path) {
    struct stat info {};
    if (stat(path.c_str(), &info) != 0) return FileKind::Missing;
    if (S_ISREG(info.st_mode)) {
        // By its permissions, for root too, who could write it anyway.
        const bool readOnly = (info.st_mode & (S_IWUSR | S_IWGRP | S_IWOTH)) == 0 || access(path.c_str(), W_OK) != 0;
        return readOnly ? FileKind::ReadOnly : FileKind::Regular;
    }
    if (S_ISDIR(info.st_mode)) return FileKind::Folder;
    if (S_ISCHR(info.st_mode) || S_ISFIFO(info.st_mode)) return FileKind::Device;
    return FileKind::Other;
}

std::FILE* OpenDirectly(const std::string& path) {
    // Without waiting: a pipe that nobody reads fails (ENXIO) instead.
    const int fd = open(path.c_str(), O_WRONLY | O_TRUNC | O_NONBLOCK | O_NOCTTY | O_CLOEXEC);
    if (fd < 0) return nullptr;
    return StreamOf(fd, "w");
}

std::FILE* CreateFileBeside(const std::string& target, std::string& tempPath) {
    // A short name of its own in the same folder: any name the file system
    // takes can be saved, whatever the temporary name adds to it.
    const std::size_t slash = target.rfind('/');
    const std::string dir = slash == std::string::npos ? std::string() : target.substr(0, slash + 1);
    std::string temp = dir + ".marigold-XXXXXX";
    const int fd = mkstemp(temp.data());
    if (fd < 0) return nullptr;

    struct stat info {};
    mode_t mode = 0;
    if (stat(target.c_str(), &info) == 0) {
        mode = info.st_mode & 07777;
    } else {
        const mode_t mask = umask(0);
        umask(mask);
        mode = 0666 & ~mask;
    }
    fchmod(fd, mode);

    std::FILE* f = fdopen(fd, "w");
    if (f == nullptr) {
        const int error = errno;
        close(fd);
        unlink(temp.c_str());
        errno = error;
        return nullptr;
    }
    tempPath = temp;
    return f;
}

bool FlushToDisk(std::FILE* f) { return std::fflush(f) == 0 && fsync(fileno(f)) == 0; }

bool MoveIntoPlace(const std::string& from, const std::string& to) {
    return std::rename(from.c_str(), to.c_str()) == 0;
}

void RemoveFile(const std::string& path) { unlink(path.c_str()); }

OwnFolder::~OwnFolder() {
    if (handle_ >= 0) close(handle_);
}

bool OwnFolder::Open(const std::string& path, std::string& problem) {
    path_ = path;
    if (mkdir(path.c_str(), 0700) != 0 && errno != EEXIST) {
        problem = path + ": " + std::strerror(errno);
        return false;
    }
    const int fd = open(path.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
    if (fd < 0) {
        problem = path + ": " + std::strerror(errno);
        return false;
    }
    // Checked once it is open, so that the folder checked is the folder used.
    struct stat info {};
    if (fstat(fd, &info) != 0) {
        problem = path + ": " + std::strerror(errno);
    } else if (info.st_uid != geteuid()) {
        problem = path + ": owned by another user";
    } else if ((info.st_mode & (S_IWGRP | S_IWOTH)) != 0) {
        problem = path + ": writable by others";
    } else {
        handle_ = fd;
        return true;
    }
    close(fd);
    return false;
}

bool OwnFolder::IsOpen() const { return handle_ >= 0; }

std::FILE* OwnFolder::CreateTemporary(std::string& name) {
    static unsigned long counter = 0;
    for (int attempt = 0; attempt < 100; ++attempt) {
        char candidate[64];
        std::snprintf(candidate, sizeof candidate, ".marigold-%ld-%lu", static_cast<long>(getpid()), ++counter);
        const int fd = openat(handle_, candidate, O_WRONLY | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC, 0600);
        if (fd < 0) {
            if (errno == EEXIST) continue;
            return nullptr;
        }
        std::FILE* f = fdopen(fd, "w");
        if (f == nullptr) {
            const int error = errno;
            close(fd);
            unlinkat(handle_, candidate, 0);
            errno = error;
            return nullptr;
        }
        name = candidate;
        return f;
    }
    errno = EEXIST;
    return nullptr;
}

bool OwnFolder::Replace(const std::string& from, const std::string& to) {
    return renameat(handle_, from.c_str(), handle_, to.c_str()) == 0;
}

void OwnFolder::Remove(const std::string& name) { unlinkat(handle_, name.c_str(), 0); }

std::FILE* OwnFolder::OpenForReading(const std::string& name) {
    const int fd = openat(handle_, name.c_str(), O_RDONLY | O_NOFOLLOW | O_NONBLOCK | O_NOCTTY | O_CLOEXEC);
    if (fd < 0) return nullptr;
    struct stat info {};
    if (fstat(fd, &info) != 0) return CloseKeepingErrno(fd);
    if (!S_ISREG(info.st_mode)) {
        close(fd);
        errno = EINVAL;
        return nullptr;
    }
    return StreamOf(fd, "r");
}

std::FILE* OwnFolder::OpenLockedForAppending(const std::string& name) {
    // Another session may put a new file in place while this one waits for
    // the lock on the old one: then the new one is opened and locked.
    for (int attempt = 0; attempt < 100; ++attempt) {
        const int fd =
            openat(handle_, name.c_str(), O_RDWR | O_APPEND | O_CREAT | O_NOFOLLOW | O_NONBLOCK | O_CLOEXEC, 0600);
        if (fd < 0) return nullptr;
        struct stat opened {};
        if (fstat(fd, &opened) != 0) return CloseKeepingErrno(fd);
        if (!S_ISREG(opened.st_mode)) {
            close(fd);
            errno = EINVAL;
            return nullptr;
        }
        if (flock(fd, LOCK_EX) != 0) return CloseKeepingErrno(fd);
        struct stat named {};
        if (fstatat(handle_, name.c_str(), &named, AT_SYMLINK_NOFOLLOW) == 0 && named.st_dev == opened.st_dev &&
            named.st_ino == opened.st_ino) {
            return StreamOf(fd, "a+");
        }
        close(fd);
    }
    errno = EAGAIN;
    return nullptr;
}
}  // namespace marigold::console::platform
