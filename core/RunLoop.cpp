// The run loop: walk the store, prepare, dispatch on fixed positions.
//
// Statements read their arguments at fixed positions of the compacted text.
// Positions past the statement's end read as zero bytes, so a short statement
// acts the same whatever earlier lines left in LineBuffer.
#include "RunLoop.h"

#include <cstring>

#include "CachedRun.h"
#include "Evaluator.h"
#include "Prepare.h"
#include "ProgramStore.h"
#include "Random.h"

namespace marigold {
namespace {

// Character at position k of the prepared statement; 0 past its end.
inline char At(const CoreState& core, std::size_t k) {
    return k <= core.StatementLength ? core.LineBuffer[k] : '\0';
}

// Evaluates from position k; past the end that is an empty expression (0).
inline int32_t EvalAt(CoreState& core, std::size_t k) {
    core.ExpressionCursor = core.LineBuffer + (k <= core.StatementLength ? k : core.StatementLength);
    return EvalExpression(core);
}

inline int32_t& VariableAt(CoreState& core, std::size_t k) {
    return core.Run.Variables[static_cast<unsigned char>(At(core, k))];
}

inline unsigned char LastCharName(const CoreState& core) {
    return static_cast<unsigned char>(core.LineBuffer[core.LastChar]);
}

void Stop(CoreState& core, StopReason reason) {
    core.Run.Stop = reason;
}

// A jump stores its target minus one: the loop's step then lands on the
// target, and the walk goes on to the first stored line at or above it.
void Jump(CoreState& core, int32_t target) {
    if (target < 0 || target > SentinelLine) {
        core.Run.StopTarget = target;
        Stop(core, StopReason::LineOutOfRange);
        return;
    }
    core.Run.CurrentLine = target - 1;
}

// Cuts the statement at the first occurrence of `pair` and returns the
// position of the cut; without one, the statement's end.
std::size_t CutAt(CoreState& core, const char* pair) {
    char* found = std::strstr(core.LineBuffer, pair);
    if (found == nullptr) return core.StatementLength;
    *found = '\0';
    return static_cast<std::size_t>(found - core.LineBuffer);
}

void ExecuteFor(CoreState& core) {
    const std::size_t cut = CutAt(core, "to");
    const auto v = static_cast<unsigned char>(At(core, 3));
    core.Run.Variables[v] = EvalAt(core, 5);
    core.Run.ForLimit[v] = EvalAt(core, cut + 2);
    core.Run.ForLine[v] = core.Run.CurrentLine;
}

void ExecuteNext(CoreState& core) {
    const unsigned char v = LastCharName(core);
    int32_t& value = core.Run.Variables[v];
    value = WrapAdd(value, 1);
    if (value <= core.Run.ForLimit[v]) core.Run.CurrentLine = core.Run.ForLine[v];
}

void ExecuteIf(CoreState& core) {
    const std::size_t cut = CutAt(core, "th");
    if (EvalAt(core, 2) != 0) Jump(core, EvalAt(core, cut + 4));
}

void ExecuteGosub(CoreState& core) {
    RunState& run = core.Run;
    if (run.GosubTop >= GosubDepth) {
        Stop(core, StopReason::GosubOverflow);
        return;
    }
    const int32_t target = EvalAt(core, 5);
    if (target < 0 || target > SentinelLine) {
        Jump(core, target);
        return;
    }
    run.GosubStack[run.GosubTop++] = run.CurrentLine;
    Jump(core, target);
}

void ExecuteReturn(CoreState& core) {
    RunState& run = core.Run;
    if (run.GosubTop <= 0) {
        Stop(core, StopReason::ReturnWithoutGosub);
        return;
    }
    run.CurrentLine = run.GosubStack[--run.GosubTop];
}

void ExecuteInput(CoreState& core, Host& host) {
    host.InputLine(core.InputBuffer);
    core.InputBuffer[MaxInputLength] = '\0';
    const unsigned char v = LastCharName(core);
    core.ExpressionCursor = core.InputBuffer;
    core.Run.Variables[v] = EvalExpression(core);
}

// The key code as signed decimal text, as "%d" writes it; the core formats it
// itself so that the handheld library needs no formatted-output routine.
void WriteDecimal(char (&out)[InputBufferSize], int32_t value) {
    char digits[12];
    std::size_t count = 0;
    // The magnitude as unsigned, so that INT32_MIN needs no special case.
    uint32_t magnitude = value < 0 ? 0u - static_cast<uint32_t>(value) : static_cast<uint32_t>(value);
    do {
        digits[count++] = static_cast<char>('0' + magnitude % 10);
        magnitude /= 10;
    } while (magnitude != 0);
    std::size_t at = 0;
    if (value < 0) out[at++] = '-';
    while (count > 0) out[at++] = digits[--count];
    out[at] = '\0';
}

void ExecuteKey(CoreState& core, Host& host) {
    const int32_t code = host.ReadKey();
    WriteDecimal(core.InputBuffer, code);
    const unsigned char v = LastCharName(core);
    core.ExpressionCursor = core.InputBuffer;
    core.Run.Variables[v] = EvalExpression(core);
}

void ExecuteAssignment(CoreState& core) {
    int32_t value;
    if (At(core, 3) == 'n') {
        // The draw comes before the bound is evaluated. A bound of 0 or beyond
        // ±32767 makes 32767/n zero, and SafeDiv then gives 0: the result is 1.
        const int32_t draw = RandomNext(core);
        const int32_t bound = EvalAt(core, 5);
        value = WrapAdd(SafeDiv(draw, SafeDiv(32767, bound)), 1);
    } else {
        value = EvalAt(core, 2);
    }
    VariableAt(core, 0) = value;
}

}  // namespace

void ExecuteStatement(CoreState& core, Host& host) {
    if (At(core, 1) == '=') {
        ExecuteAssignment(core);
        return;
    }
    switch (At(core, 0)) {
    case 'e':
        core.Run.CurrentLine = -1;
        break;
    case 'f':
        ExecuteFor(core);
        break;
    case 'g':
        if (At(core, 2) == 's') {
            ExecuteGosub(core);
        } else {
            Jump(core, EvalAt(core, 4));
        }
        break;
    case 'i':
        if (At(core, 1) == 'n') {
            ExecuteInput(core, host);
        } else {
            ExecuteIf(core);
        }
        break;
    case 'k':
        ExecuteKey(core, host);
        break;
    case 'n':
        ExecuteNext(core);
        break;
    case 'p':
        if (At(core, 5) == '"') {
            core.LineBuffer[core.LastChar] = '\0';
            host.PrintText(core.LineBuffer + 6);
        } else {
            host.PrintNumber(EvalAt(core, 5));
        }
        break;
    case 'r':
        if (At(core, 2) != 'm') ExecuteReturn(core);
        break;
    case 's':
        host.Sound(EvalAt(core, 5));
        break;
    case 'v':
        host.Vibrate(EvalAt(core, 7));
        break;
    case 'w':
        host.Wait(EvalAt(core, 4));
        break;
    default:  // comments, and every first character outside the table
        break;
    }
}

StopReason RunProgram(CoreState& core, Host& host) {
    if (core.Cache != nullptr) return RunProgramCached(core, host);
    RunState& run = core.Run;
    run.GosubTop = 0;
    run.CurrentLine = 1;
    run.Stop = StopReason::Ended;
    std::memset(run.Variables, 0, VariableCount * sizeof(int32_t));
    uint64_t budget = core.StepBudget;
    while (run.CurrentLine != 0) {
        if (core.StopRequest != nullptr && *core.StopRequest != 0) {
            Stop(core, StopReason::Interrupted);
            break;
        }
        if (core.StepBudget != 0 && budget-- == 0) {
            Stop(core, StopReason::StepBudgetSpent);
            break;
        }
        // Jumps check their targets, so this holds; the walk relies on it.
        if (static_cast<uint32_t>(run.CurrentLine) > static_cast<uint32_t>(SentinelLine)) {
            run.StopTarget = run.CurrentLine;
            Stop(core, StopReason::LineOutOfRange);
            break;
        }
        char* text;
        while ((text = core.Store.Slots[run.CurrentLine]) == nullptr && run.CurrentLine < SentinelLine) {
            ++run.CurrentLine;
        }
        if (text == nullptr) break;  // no sentinel placed: nothing more to run
        PrepareStatement(core, text);
        host.BeforeStatement();
        ExecuteStatement(core, host);
        if (run.Stop != StopReason::Ended) break;
        run.CurrentLine = WrapAdd(run.CurrentLine, 1);
    }
    return run.Stop;
}

}  // namespace marigold
