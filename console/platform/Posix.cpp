// The console's operating-system seam on POSIX systems: termios for the single
// key, sigaction for Ctrl-C and for hangups, mkstemp, fsync and rename for
// saves, non-blocking opens, the XDG state folder, and a folder held open for
// openat.
#include <fcntl.h>
#include <sys/file.h>
#include <sys/select.h>
#include <sys/stat.h>
#include <termios.h>
#include <unistd.h>

#include <cerrno>
#include <cstdlib>
#include <cstring>
#include <filesystem>

#include "Platform.h"

namespace marigold::console::platform {
namespace {

// The terminal's mode while a key is awaited, restored on every way out,
// including a termination signal that arrives meanwhile.
struct termios savedMode;
volatile std::sig_atomic_t rawModeActive = 0;

void RestoreAndReraise(int signalNumber) {
    if (rawModeActive) tcsetattr(STDIN_FILENO, TCSANOW, &savedMode);
    std::signal(signalNumber, SIG_DFL);
    std::raise(signalNumber);
}

volatile std::sig_atomic_t* interruptFlag = nullptr;
struct sigaction previousInterrupt {};

extern "C" void OnInterrupt(int) {
    if (interruptFlag != nullptr) *interruptFlag = 1;
}

// The hangup or termination request a TerminationScope caught; 0 for none.
volatile std::sig_atomic_t terminationSignal = 0;
bool terminationCaught = false;  // a TerminationScope lives
struct sigaction previousHangup {};
struct sigaction previousTerminate {};

extern "C" void OnTermination(int signalNumber) {
    terminationSignal = signalNumber;
    if (interruptFlag != nullptr) *interruptFlag = 1;
}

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

}  // namespace

void IgnoreFileSizeSignal() { std::signal(SIGXFSZ, SIG_IGN); }

TerminationScope::TerminationScope() {
    terminationSignal = 0;
    struct sigaction action {};
    action.sa_handler = OnTermination;
    sigemptyset(&action.sa_mask);
    sigaddset(&action.sa_mask, SIGHUP);
    sigaddset(&action.sa_mask, SIGTERM);
    action.sa_flags = 0;  // no restart: a wait for input or a blocked write returns at once
    // A signal ignored from the start (nohup) stays ignored.
    sigaction(SIGHUP, nullptr, &previousHangup);
    sigaction(SIGTERM, nullptr, &previousTerminate);
    if (previousHangup.sa_handler != SIG_IGN) sigaction(SIGHUP, &action, nullptr);
    if (previousTerminate.sa_handler != SIG_IGN) sigaction(SIGTERM, &action, nullptr);
    terminationCaught = true;
}

TerminationScope::~TerminationScope() {
    terminationCaught = false;
    sigaction(SIGHUP, &previousHangup, nullptr);
    sigaction(SIGTERM, &previousTerminate, nullptr);
}

bool TerminationRequested() { return terminationSignal != 0; }

void EndIfTerminated() {
    const int signalNumber = terminationSignal;
    if (signalNumber == 0) return;
    std::fflush(nullptr);
    // This process alone, by the signal's own default action.
    std::signal(signalNumber, SIG_DFL);
    sigset_t set;
    sigemptyset(&set);
    sigaddset(&set, signalNumber);
    sigprocmask(SIG_UNBLOCK, &set, nullptr);
    std::raise(signalNumber);
    _exit(128 + signalNumber);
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

bool IsConsoleKeyboard(std::FILE* in) { return in == stdin && isatty(STDIN_FILENO); }

bool IsTerminal(std::FILE* stream) { return isatty(fileno(stream)) == 1; }

bool ConsoleEditsLines() { return false; }

bool EchoesInterrupt(std::FILE* stream) {
    struct termios mode {};
    if (tcgetattr(fileno(stream), &mode) != 0) return false;
    const tcflag_t echoes = ISIG | ECHO | ECHOCTL;
    return (mode.c_lflag & echoes) == echoes;
}

KeyRead ReadConsoleKey() {
    if (tcgetattr(STDIN_FILENO, &savedMode) != 0) return {KeyStatus::Key, 0};
    struct termios raw = savedMode;
    // No echo and no line editing; Ctrl-C still raises SIGINT.
    raw.c_lflag &= static_cast<tcflag_t>(~(ICANON | ECHO));
    raw.c_cc[VMIN] = 1;
    raw.c_cc[VTIME] = 0;
    struct sigaction restore {};
    restore.sa_handler = RestoreAndReraise;
    struct sigaction oldTerm {
    }, oldHup{}, oldQuit{};
    // A caught hangup or termination request interrupts the read instead.
    const bool restoreHangup = !terminationCaught;
    if (restoreHangup) {
        sigaction(SIGTERM, &restore, &oldTerm);
        sigaction(SIGHUP, &restore, &oldHup);
    }
    sigaction(SIGQUIT, &restore, &oldQuit);
    rawModeActive = 1;
    tcsetattr(STDIN_FILENO, TCSANOW, &raw);

    KeyRead result{KeyStatus::Key, 0};
    // A Ctrl-C, hangup or termination request that came just before the
    // wait must end it too: those signals are held back while the flags are
    // looked at, and let through only inside the wait.
    sigset_t interrupt;
    sigset_t previousMask;
    sigemptyset(&interrupt);
    sigaddset(&interrupt, SIGINT);
    sigaddset(&interrupt, SIGHUP);
    sigaddset(&interrupt, SIGTERM);
    sigprocmask(SIG_BLOCK, &interrupt, &previousMask);
    if ((interruptFlag != nullptr && *interruptFlag != 0) || terminationSignal != 0) {
        result.Status = KeyStatus::Interrupted;
    } else {
        fd_set readable;
        FD_ZERO(&readable);
        FD_SET(STDIN_FILENO, &readable);
        if (pselect(STDIN_FILENO + 1, &readable, nullptr, nullptr, nullptr, &previousMask) < 0) {
            result.Status = errno == EINTR ? KeyStatus::Interrupted : KeyStatus::Failed;
        }
    }
    sigprocmask(SIG_SETMASK, &previousMask, nullptr);

    if (result.Status == KeyStatus::Key) {
        // A key that sends several bytes (a cursor key) arrives in one read;
        // its first byte is the code and the rest is dropped with it.
        unsigned char bytes[16];
        const ssize_t n = read(STDIN_FILENO, bytes, sizeof bytes);
        if (n > 0) {
            result.Code = bytes[0];
        } else if (n < 0 && errno == EINTR) {
            result.Status = KeyStatus::Interrupted;
        } else if (n == 0) {
            result.Status = KeyStatus::End;
        } else {
            result.Status = KeyStatus::Failed;
        }
    }

    tcsetattr(STDIN_FILENO, TCSANOW, &savedMode);
    rawModeActive = 0;
    if (restoreHangup) {
        sigaction(SIGTERM, &oldTerm, nullptr);
        sigaction(SIGHUP, &oldHup, nullptr);
    }
    sigaction(SIGQUIT, &oldQuit, nullptr);
    return result;
}

InterruptScope::InterruptScope(volatile std::sig_atomic_t* flag) {
    interruptFlag = flag;
    *flag = 0;
    struct sigaction action {};
    action.sa_handler = OnInterrupt;
    sigemptyset(&action.sa_mask);
    action.sa_flags = 0;  // no restart: a wait for input returns at once
    sigaction(SIGINT, &action, &previousInterrupt);
}

InterruptScope::~InterruptScope() {
    sigaction(SIGINT, &previousInterrupt, nullptr);
    interruptFlag = nullptr;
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
    const std::size_t slash = target.rfind('/');
    const std::string dir = slash == std::string::npos ? std::string() : target.substr(0, slash + 1);
    const std::string base = slash == std::string::npos ? target : target.substr(slash + 1);
    std::string temp = dir + "." + base + ".XXXXXX";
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
