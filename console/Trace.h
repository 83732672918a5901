// --trace: the lines a run executes, written to standard error as it goes,
// as [10][20][30]; with the variable each line changed, [20 a=5].
#pragma once

#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <memory>

#include "Options.h"
#include "RunView.h"
#include "RunWatcher.h"

namespace marigold::console {

class TraceWatcher final : public RunWatcher {
public:
    // A trace line holds entries up to this many characters; an entry that
    // would pass it starts the next line (a longer entry has a line of its own).
    static constexpr std::size_t Width = 79;

    // `live`: `err` is a terminal, and each finished trace line is written at
    // once; otherwise the trace is written in large blocks, and at every wait
    // for input or a key and at the end of the run.
    TraceWatcher(std::FILE* err, TraceMode mode, bool live);

    bool Watching() const override { return true; }
    void RunStarting(const CoreState& core) override;
    void BeforeLine(const CoreState& core) override;
    void BeforeOutput(const CoreState& core) override;
    void BeforeWait(const CoreState& core) override;
    void RunEnded(const CoreState& core) override;

private:
    // Adds the entry of the line waiting for its end (variables mode).
    void FinishPending(const CoreState& core);
    // Adds the entry of `line`, with `variable`'s new value unless it is 0.
    void Append(int32_t line, uint8_t variable, int32_t value);
    void EndTraceLine();
    // Writes what is buffered; a failed write stops the run.
    void Write();

    std::FILE* err_;
    bool variables_;
    bool live_;
    // Room past a block for the entry that fills it, "[9999 a=-2147483648]",
    // and the byte before it.
    static constexpr std::size_t EntryRoom = 32;
    // Blocks this large keep a traced run to a file or /dev/null at a good
    // fraction of the interpreter's speed.
    static constexpr std::size_t BlockSize = 64 * 1024;

    std::unique_ptr<char[]> buffer_;  // BlockSize + EntryRoom
    std::size_t used_ = 0;
    std::size_t column_ = 0;  // characters on the trace line begun
    int32_t pending_ = -1;    // variables mode: the line running, whose entry waits for its end
    uint8_t assigns_ = 0;     // variables mode: what the pending line assigns (a..z), else 0
    int32_t before_ = 0;      // and its value before the line
};

}  // namespace marigold::console
