// Console Host operations. Sound, vibrate and wait have no effect on a console.
#include "ConsoleHost.h"

#include <cerrno>
#include <charconv>
#include <cstring>
#include <string>
#include <utility>

#include "LineEditor.h"
#include "LineReader.h"
#include "Platform.h"

#if defined(__GLIBC__) || defined(__EMSCRIPTEN__)
#include <stdio_ext.h>  // __fpending
#endif

namespace marigold::console {
namespace {

// Whether `out` holds bytes it has not written yet; true where the C library
// cannot tell.
bool HoldsOutput(std::FILE* out) {
#if defined(__GLIBC__) || defined(__EMSCRIPTEN__)
    return __fpending(out) != 0;
#else
    (void)out;
    return true;
#endif
}

}  // namespace

ConsoleHost::ConsoleHost(std::FILE* in, std::FILE* out, volatile std::sig_atomic_t* stopRequest,
                         const int32_t* currentLine)
    : Host(true),
      in_(in),
      out_(out),
      outError_(platform::StandardStreamErrorSlot(out)),
      stopRequest_(stopRequest),
      currentLine_(currentLine) {}

ConsoleHost::InterruptedWait ConsoleHost::TakeInterruptedWait() { return std::exchange(interrupted_, {}); }

void ConsoleHost::NoteInterrupted(Waiting what) {
    interrupted_ = InterruptedWait{what, *currentLine_, what == Waiting::Input && editor_ != nullptr};
}

bool ConsoleHost::Written() {
    // The standard streams record a failed write themselves: reading that
    // costs less than ferror, which locks the stream, after every print.
    if (outError_ != nullptr ? *outError_ == 0 : std::ferror(out_) == 0) return true;
    *stopRequest_ = 1;
    return false;
}

void ConsoleHost::PrintText(const char* text) {
    // The text and the line's end in one write where they fit a line of
    // room: the C library then locks the stream once a line.
    const std::size_t length = std::strlen(text);
    char line[256];
    if (length < sizeof line) {
        std::memcpy(line, text, length);
        line[length] = '\n';
        std::fwrite(line, 1, length + 1, out_);
    } else {
        std::fputs(text, out_);
        std::fputc('\n', out_);
    }
    Written();
}

void ConsoleHost::PrintNumber(int32_t value) {
    // The digits and the line's end in one write: print-bound programs spent
    // more on printf's reading of its format than on the output.
    char text[16];
    char* end = std::to_chars(text, text + sizeof text - 1, value).ptr;
    *end++ = '\n';
    std::fwrite(text, 1, static_cast<std::size_t>(end - text), out_);
    Written();
}

void ConsoleHost::InputLine(char (&inputBuffer)[InputBufferSize]) {
    inputBuffer[0] = '\0';
    // What was printed goes out before the wait (a prompt someone may be
    // waiting for); with nothing held there is nothing to flush.
    if (HoldsOutput(out_)) std::fflush(out_);
    if (!Written()) return;
    std::string line;
    if (*stopRequest_ != 0) {  // Ctrl-C came before the wait began
        NoteInterrupted(Waiting::Input);
        return;
    }
    // A longer line is consumed whole; only its first MaxInputLength characters are used.
    for (;;) {
        const ReadStatus status = editor_ != nullptr ? editor_->ReadLine(line, MaxInputLength, Overflow::Cut, false)
                                                     : ReadLine(in_, line, MaxInputLength, Overflow::Cut);
        if (status == ReadStatus::Line) break;
        // The editor gives Interrupted for Ctrl-C alone (it may come back
        // before the flag is seen set); a plain read, for any signal.
        if (status == ReadStatus::Interrupted && *stopRequest_ == 0 && editor_ == nullptr) continue;
        if (status == ReadStatus::End || status == ReadStatus::Failed) inputEnded_ = true;
        if (status == ReadStatus::Interrupted) NoteInterrupted(Waiting::Input);
        *stopRequest_ = 1;
        return;
    }
    if (typed_ && editor_ == nullptr) DropEscapeSequences(line);
    std::memcpy(inputBuffer, line.data(), line.size());
    inputBuffer[line.size()] = '\0';
}

int32_t ConsoleHost::ReadKey() {
    std::fflush(out_);
    if (!Written()) return 0;
    if (platform::IsConsoleKeyboard(in_)) return ReadConsoleKey();
    // No console (input piped): the next byte of standard input is the key.
    for (;;) {
        const int c = std::getc(in_);
        if (c != EOF) return c;
        const bool interrupted = std::ferror(in_) && errno == EINTR;
        std::clearerr(in_);
        if (interrupted && *stopRequest_ == 0) continue;
        if (interrupted) {
            NoteInterrupted(Waiting::Key);
        } else {
            inputEnded_ = true;
        }
        *stopRequest_ = 1;
        return 0;
    }
}

int32_t ConsoleHost::ReadConsoleKey() {
    for (;;) {
        const platform::KeyRead key = platform::ReadConsoleKey();
        if (key.Status == platform::KeyStatus::Key) return key.Code;
        if (key.Status == platform::KeyStatus::Interrupted && *stopRequest_ == 0) continue;
        if (key.Status == platform::KeyStatus::End) inputEnded_ = true;
        if (key.Status == platform::KeyStatus::Interrupted) NoteInterrupted(Waiting::Key);
        *stopRequest_ = 1;
        return 0;
    }
}

}  // namespace marigold::console
