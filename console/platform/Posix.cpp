// The console's operating-system seam on POSIX systems: termios for the single
// key, sigaction for Ctrl-C and for hangups. Files (saves, non-blocking opens,
// the state folder, the folder held open for openat) are in PosixFiles.cpp.
#include <poll.h>
#include <sys/mman.h>
#include <sys/select.h>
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

// The hangup or termination request a TerminationScope caught; 0 for none.
volatile std::sig_atomic_t terminationSignal = 0;
bool terminationCaught = false;  // a TerminationScope lives
struct sigaction previousHangup {};
struct sigaction previousTerminate {};

extern "C" void OnTermination(int signalNumber) {
    terminationSignal = signalNumber;
    if (interruptFlag != nullptr) *interruptFlag = 1;
}

}  // namespace

void IgnoreFileSizeSignal() { std::signal(SIGXFSZ, SIG_IGN); }

bool WaitUntilWritable(int fd) {
    pollfd wait{fd, POLLOUT, 0};
    for (;;) {
        const int ready = poll(&wait, 1, -1);
        if (ready > 0) return true;  // writable, or an error the next write gives
        if (ready < 0 && errno == EINTR && !TerminationRequested()) continue;
        return false;
    }
}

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

bool IsConsoleKeyboard(std::FILE* in) { return in == stdin && isatty(STDIN_FILENO); }

bool IsTerminal(std::FILE* stream) { return isatty(DescriptorOf(stream)) == 1; }

bool ConsoleEditsLines() { return false; }

bool TypedInPage() { return false; }

bool EchoesInterrupt(std::FILE* stream) {
    struct termios mode {};
    if (tcgetattr(DescriptorOf(stream), &mode) != 0) return false;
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

RunWatcher* PageRunWatcher() { return nullptr; }

// Ctrl-C's handler sets the stop flag while the run goes on.
uint64_t RunPauseLines() { return 0; }
void TakeTurn() {}

CodeMemory SystemCodeMemory() {
    return CodeMemory{
        [](std::size_t size) -> void* {
            void* block = mmap(nullptr, size, PROT_READ | PROT_WRITE, MAP_PRIVATE | MAP_ANONYMOUS, -1, 0);
            return block == MAP_FAILED ? nullptr : block;
        },
        [](void* start, std::size_t size, bool executable) {
            return mprotect(start, size, executable ? PROT_READ | PROT_EXEC : PROT_READ | PROT_WRITE) == 0;
        },
        [](void* start, std::size_t size) { munmap(start, size); },
    };
}

}  // namespace marigold::console::platform
