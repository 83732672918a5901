// Console Host operations. Sound, vibrate and wait have no effect on a console.
#include "ConsoleHost.h"

#include <termios.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>
#include <string>

#include "LineEditor.h"
#include "LineReader.h"

namespace marigold::console {

ConsoleHost::ConsoleHost(std::FILE* in, std::FILE* out, volatile std::sig_atomic_t* stopRequest)
    : in_(in), out_(out), stopRequest_(stopRequest) {}

void ConsoleHost::PrintText(const char* text) {
    std::fputs(text, out_);
    std::fputc('\n', out_);
}

void ConsoleHost::PrintNumber(int32_t value) {
    std::fprintf(out_, "%d\n", static_cast<int>(value));
}

void ConsoleHost::InputLine(char (&inputBuffer)[InputBufferSize]) {
    inputBuffer[0] = '\0';
    std::fflush(out_);
    std::string line;
    // A longer line is consumed whole; only its first MaxInputLength characters are used.
    for (;;) {
        const ReadStatus status = editor_ != nullptr ? editor_->ReadLine(line, MaxInputLength, Overflow::Cut, false)
                                                     : ReadLine(in_, line, MaxInputLength, Overflow::Cut);
        if (status == ReadStatus::Line) break;
        if (status == ReadStatus::Interrupted && *stopRequest_ == 0) continue;
        if (status == ReadStatus::End || status == ReadStatus::Failed) inputEnded_ = true;
        *stopRequest_ = 1;
        return;
    }
    std::memcpy(inputBuffer, line.data(), line.size());
    inputBuffer[line.size()] = '\0';
}

int32_t ConsoleHost::ReadKey() {
    std::fflush(out_);
    if (in_ == stdin && isatty(STDIN_FILENO)) return ReadTerminalKey();
    // No terminal (input piped): the next byte of standard input is the key.
    for (;;) {
        const int c = std::getc(in_);
        if (c != EOF) return c;
        const bool interrupted = std::ferror(in_) && errno == EINTR;
        std::clearerr(in_);
        if (interrupted && *stopRequest_ == 0) continue;
        if (!interrupted) inputEnded_ = true;
        *stopRequest_ = 1;
        return 0;
    }
}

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

}  // namespace

int32_t ConsoleHost::ReadTerminalKey() {
    if (tcgetattr(STDIN_FILENO, &savedMode) != 0) return 0;
    struct termios raw = savedMode;
    // No echo and no line editing; Ctrl-C still raises SIGINT.
    raw.c_lflag &= static_cast<tcflag_t>(~(ICANON | ECHO));
    raw.c_cc[VMIN] = 1;
    raw.c_cc[VTIME] = 0;
    struct sigaction restore {};
    restore.sa_handler = RestoreAndReraise;
    struct sigaction oldTerm {}, oldHup {}, oldQuit {};
    sigaction(SIGTERM, &restore, &oldTerm);
    sigaction(SIGHUP, &restore, &oldHup);
    sigaction(SIGQUIT, &restore, &oldQuit);
    rawModeActive = 1;
    tcsetattr(STDIN_FILENO, TCSANOW, &raw);

    // A key that sends several bytes (a cursor key) arrives in one read; its
    // first byte is the code and the rest is dropped with it.
    unsigned char bytes[16];
    int32_t code = 0;
    for (;;) {
        const ssize_t n = read(STDIN_FILENO, bytes, sizeof bytes);
        if (n > 0) {
            code = bytes[0];
            break;
        }
        if (n < 0 && errno == EINTR && *stopRequest_ == 0) continue;
        if (n == 0) inputEnded_ = true;
        *stopRequest_ = 1;
        break;
    }

    tcsetattr(STDIN_FILENO, TCSANOW, &savedMode);
    rawModeActive = 0;
    sigaction(SIGTERM, &oldTerm, nullptr);
    sigaction(SIGHUP, &oldHup, nullptr);
    sigaction(SIGQUIT, &oldQuit, nullptr);
    return code;
}

}  // namespace marigold::console
