// The console's operating-system seam on POSIX systems: termios for the single
// key, sigaction for Ctrl-C, mkstemp, fsync and rename for saves, the XDG
// state folder.
#include <fcntl.h>
#include <sys/select.h>
#include <sys/stat.h>
#include <termios.h>
#include <unistd.h>

#include <cerrno>
#include <cstdlib>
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

}  // namespace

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
    sigaction(SIGTERM, &restore, &oldTerm);
    sigaction(SIGHUP, &restore, &oldHup);
    sigaction(SIGQUIT, &restore, &oldQuit);
    rawModeActive = 1;
    tcsetattr(STDIN_FILENO, TCSANOW, &raw);

    KeyRead result{KeyStatus::Key, 0};
    // A Ctrl-C that came just before the wait must end it too: SIGINT is held
    // back while the flag is looked at, and let through only inside the wait.
    sigset_t interrupt;
    sigset_t previousMask;
    sigemptyset(&interrupt);
    sigaddset(&interrupt, SIGINT);
    sigprocmask(SIG_BLOCK, &interrupt, &previousMask);
    if (interruptFlag != nullptr && *interruptFlag != 0) {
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
    sigaction(SIGTERM, &oldTerm, nullptr);
    sigaction(SIGHUP, &oldHup, nullptr);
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

std::string SaveTarget(const std::string& name) {
    struct stat info {};
    if (lstat(name.c_str(), &info) == 0 && S_ISLNK(info.st_mode)) {
        if (char* real = realpath(name.c_str(), nullptr)) {
            std::string target = real;
            std::free(real);
            return target;
        }
    }
    return name;
}

FileKind KindOf(const std::string& path) {
    struct stat info {};
    if (stat(path.c_str(), &info) != 0) return FileKind::Missing;
    return S_ISREG(info.st_mode) ? FileKind::Regular : FileKind::Other;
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

}  // namespace marigold::console::platform
