// What a host may read of a run between two lines: the line about to run, the
// variables, the gosub stack, the open for-loops, the random state and the
// steps done. It reads the core's own tables and copies the little it must, so
// it is exact at every call of BeforeStatement, which is the one place a run
// can be watched (and paused: the host simply does not return yet).
#pragma once

#include <cstddef>
#include <cstdint>

#include "CoreState.h"

namespace marigold {

constexpr std::size_t NamedVariables = 26;  // a..z

// A for-loop whose for ran in this run and whose next has not yet gone past
// its limit. Every next adds one.
struct OpenLoop {
    uint8_t Variable;  // its character code
    int32_t Limit;
    int32_t Step;     // always 1 in this language
    int32_t ForLine;  // where its next goes back to
};

struct RunView {
    int32_t Line;                       // the line about to run (after a run: where it stopped)
    int32_t Variables[NamedVariables];  // a..z
    const int32_t* GosubLines;          // the lines of pending gosubs, oldest first; valid until the run goes on
    int32_t GosubCount;                 // 0..GosubDepth
    OpenLoop Loops[VariableCount];      // by the line of their for, then by variable
    std::size_t LoopCount;
    uint32_t RandomState;
    uint64_t Steps;  // lines executed before this one (after a run: all of them)
    // False after an unwatched run without a step budget that native code
    // helped: its lines were not counted, and Steps falls short.
    bool StepsCounted;
    // The variable (its character code) the line about to run assigns, 0 for none.
    uint8_t Assigns;

    int32_t Variable(char name) const { return Variables[name - 'a']; }
};

// The view of the run in `core` now. Exact while a watching host is called
// (BeforeStatement not empty: such a run goes through the general loop,
// which keeps the open loops and the steps current), and after any run for
// everything but the open loops.
RunView ViewRun(const CoreState& core);

}  // namespace marigold
