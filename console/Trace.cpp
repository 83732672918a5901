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
        Append(line, 0, 0);
        return;
    }
    // A line assigns at most one variable, which the core names.
    pending_ = line;
    const uint8_t assigns = core.Run.Assigns;
    assigns_ = assigns >= 'a' && assigns <= 'z' ? assigns : 0;
    if (assigns_ != 0) before_ = core.Run.Variables[assigns_];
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
    const bool changed = assigns_ != 0 && core.Run.Variables[assigns_] != before_;
    Append(pending_, changed ? assigns_ : 0, changed ? core.Run.Variables[assigns_] : 0);
    pending_ = -1;
}

void TraceWatcher::Append(int32_t line, uint8_t variable, int32_t value) {
    char* const start = buffer_.get() + used_;
    char* at = start;
    *at++ = '[';
    // A line number has four digits at most (the run's lines are 0..9999).
    if (line >= 1000) *at++ = static_cast<char>('0' + line / 1000);
    if (line >= 100) *at++ = static_cast<char>('0' + line / 100 % 10);
    if (line >= 10) *at++ = static_cast<char>('0' + line / 10 % 10);
    *at++ = static_cast<char>('0' + line % 10);
    if (variable != 0) {
        *at++ = ' ';
        *at++ = static_cast<char>(variable);
        *at++ = '=';
        at = std::to_chars(at, at + 11, value).ptr;
    }
    *at++ = ']';
    const std::size_t size = static_cast<std::size_t>(at - start);
    if (column_ > 0 && column_ + size > Width) {
        // It does not fit the trace line begun: a line end goes before it
        // (seldom, so the entry is moved rather than measured first).
        std::memmove(start + 1, start, size);
        *start = '\n';
        ++used_;
        column_ = 0;
        if (live_) {
            // The ended trace line goes out at once; the entry begins the next.
            const std::size_t ended = used_;
            Write();
            std::memmove(buffer_.get(), buffer_.get() + ended, size);
        }
    }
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
