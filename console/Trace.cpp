// The trace of a run on standard error.
#include "Trace.h"

#include <charconv>
#include <cstring>

#include "Limits.h"

namespace marigold::console {
TraceWatcher::TraceWatcher(std::FILE* err, TraceMode mode, bool live)
    : err_(err), variables_(mode == TraceMode::Variables), live_(live), buffer_(new char[BlockSize + EntryRoom]) {}

void TraceWatcher::RunStarting(const CoreState&) {
    column_ = 0;
    pending_ = -1;
}

void TraceWatcher::BeforeLine(const CoreState& core) {
    const int32_t line = core.Run.CurrentLine;
    if (variables_) FinishPending(core);
    // The end that every run without its own meets in the last slot: not a
    // line the program has.
    if (line == SentinelLine) return;
    if (!variables_) {
        Append(line, nullptr, 0);
        return;
    }
    pending_ = line;
    std::memcpy(before_, core.Run.Variables + 'a', sizeof before_);
}

void TraceWatcher::BeforeOutput(const CoreState& core) {
    // The line's entry is complete (printing changes no variable), and the
    // trace line ends, so that at a terminal the trace and the program's
    // output alternate by whole lines.
    if (variables_) FinishPending(core);
    EndTraceLine();
    if (live_) Write();
}

void TraceWatcher::BeforeWait(const CoreState&) {
    // The waiting line's own entry comes after the wait, with what it assigned.
    EndTraceLine();
    Write();
}

void TraceWatcher::RunEnded(const CoreState& core) {
    if (variables_) FinishPending(core);
    EndTraceLine();
    Write();
}

void TraceWatcher::FinishPending(const CoreState& core) {
    if (pending_ < 0) return;
    const int32_t* now = core.Run.Variables + 'a';
    char changes[ChangesRoom];
    std::size_t length = 0;
    // Two variables at a time: most pairs are the same, and only a differing
    // pair is looked into.
    static_assert(NamedVariables % 2 == 0);
    for (std::size_t pair = 0; pair < NamedVariables; pair += 2) {
        uint64_t was = 0;
        uint64_t is = 0;
        std::memcpy(&was, before_ + pair, sizeof was);
        std::memcpy(&is, now + pair, sizeof is);
        if (was == is) continue;
        for (std::size_t i = pair; i < pair + 2; ++i) {
            if (now[i] == before_[i]) continue;
            changes[length++] = ' ';
            changes[length++] = static_cast<char>('a' + i);
            changes[length++] = '=';
            length =
                static_cast<std::size_t>(std::to_chars(changes + length, changes + ChangesRoom, now[i]).ptr - changes);
        }
    }
    Append(pending_, changes, length);
    pending_ = -1;
}

void TraceWatcher::Append(int32_t line, const char* changes, std::size_t changesLength) {
    char number[12];
    const std::size_t digits =
        static_cast<std::size_t>(std::to_chars(number, number + sizeof number, line).ptr - number);
    const std::size_t size = digits + changesLength + 2;
    if (column_ > 0 && column_ + size > Width) EndTraceLine();
    char* at = buffer_.get() + used_;
    *at++ = '[';
    std::memcpy(at, number, digits);
    at += digits;
    if (changesLength > 0) std::memcpy(at, changes, changesLength);
    at += changesLength;
    *at++ = ']';
    used_ += size;
    column_ += size;
    if (used_ >= BlockSize) Write();
}

void TraceWatcher::EndTraceLine() {
    if (column_ == 0) return;
    buffer_[used_++] = '\n';
    column_ = 0;
    if (live_) Write();
}

void TraceWatcher::Write() {
    if (used_ == 0) return;
    // What a failed write loses is lost for the rest of the run too: as
    // with the program's own output, the run stops (and the status says it).
    if (std::fwrite(buffer_.get(), 1, used_, err_) != used_ || std::fflush(err_) != 0 || std::ferror(err_) != 0) {
        StopRun();
    }
    used_ = 0;
}

}  // namespace marigold::console
