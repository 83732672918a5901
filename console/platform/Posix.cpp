// The console's operating-system seam on POSIX systems: termios for the single
// key, sigaction for Ctrl-C. Saves are in PosixFiles.cpp.
#include <termios.h>
#include <unistd.h>

#include <cerrno>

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

    // A key that sends several bytes (a cursor key) arrives in one read; its
    // first byte is the code and the rest is dropped with it.
    unsigned char bytes[16];
    KeyRead result{KeyStatus::Key, 0};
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

}  // namespace marigold::console::platform
