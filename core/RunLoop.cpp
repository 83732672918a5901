// The run loop: walk the store, prepare and decode each line, execute it.
//
// One loop and one execution of each statement serve both ways of running
// (RunLines, first below). Without a run cache every line is prepared and
// decoded afresh into a statement on the stack each time it runs, as the
// language describes it, and every argument is evaluated over its text. With
// one, the next stored line comes from an index and each line's statement is
// decoded and compiled once (RunCache.h). The loop is a template over these
// two line sources (PlainLines and CachedLines, after it), so neither pays
// for the other.
//
// With a cache and a host that declares BeforeStatement empty (the console),
// the general loop first hands each stretch of lines to the quiet loop
// (QuietLoop.h), a specialisation of the commonest statements. It leaves
// everything else to the general loop at the point where that loop would
// check the line, so the stop request, the budget and everything a host sees
// are as without it.
#include "RunLoop.h"

#include <cstring>

#include "Code.h"
#include "Evaluator.h"
#include "Native.h"
#include "Prepare.h"
#include "ProgramStore.h"
#include "QuietLoop.h"
#include "Random.h"
#include "RunCache.h"
#include "Statement.h"

namespace marigold {
namespace {

// CallsHost false: the host declared BeforeStatement empty, and the call,
// which the compiler cannot see through, is left out. `goOn`: the run goes
// on from where it paused or was stopped, with everything as it left it.
template <bool CallsHost, typename Lines>
RunEnd RunLines(CoreState& core, Host& host, Lines lines, bool goOn) {
    RunState& run = core.Run;
    const uint64_t before = goOn ? run.Steps : 0;  // lines run before the pause
    const bool countedBefore = !goOn || run.StepsCounted;
    if (!goOn) {
        run.GosubTop = 0;
        run.Steps = 0;
        run.StepsCounted = true;
        std::memset(run.OpenFor, 0, sizeof run.OpenFor);
        std::memset(run.Variables, 0, VariableCount * sizeof(int32_t));
    }
    int32_t* const variables = run.Variables;
    const Instruction* const pool = lines.Pool();
    const volatile std::sig_atomic_t* const stopRequest = core.StopRequest;
    uint64_t budget = core.StepBudget == 0 ? UINT64_MAX : core.StepBudget > before ? core.StepBudget - before : 0;
    const uint64_t firstBudget = budget;
    // The run pauses once the budget is below this: PauseLines lines since it
    // began or went on (0: never; nor where the budget ends it first).
    const uint64_t pauseBelow = core.PauseLines != 0 && budget > core.PauseLines ? budget - core.PauseLines + 1 : 0;
    const bool pauses = core.PauseLines != 0;

    RunEnd stop = RunEnd::Ended;
    int32_t line = goOn ? run.CurrentLine : 1;

    auto evalText = [&core](int32_t offset) {
        core.ExpressionCursor = core.LineBuffer + offset;
        return EvalExpression(core);
    };
    auto eval = [&](const CompiledExpr& argument) {
        if constexpr (Lines::AllText) return evalText(argument.Value);
        return EvalArgument(pool, argument, variables, evalText);
    };
    // A jump stores its target minus one: the step then lands on the target,
    // and the walk goes on to the first stored line at or above it.
    auto jump = [&](int32_t target) {
        if (target < 0 || target > SentinelLine) {
            run.StopTarget = target;
            stop = RunEnd::LineOutOfRange;
            return;
        }
        line = target - 1;
    };
    // Evaluates the typed text (input) or the key code's digits (key).
    auto assignInput = [&](uint8_t variable) {
        core.ExpressionCursor = core.InputBuffer;
        variables[variable] = EvalExpression(core);
    };

    // A run that goes on enters the loop whatever its line: the quiet loop
    // may have handed back line 0, the walk's start, to go on from. (Not by
    // a jump into the loop: WebAssembly has no loop with two entries.)
    bool entering = goOn;
    while (line != 0 || entering) {
        entering = false;
        if constexpr (!CallsHost) line = lines.RunQuiet(line, budget, run, host);
        if (stopRequest != nullptr && *stopRequest != 0) {
            stop = RunEnd::Interrupted;
            break;
        }
        if (budget < pauseBelow || (pauses && lines.SliceEnded())) {
            stop = RunEnd::Paused;
            break;
        }
        if (budget-- == 0) {
            stop = RunEnd::StepBudgetSpent;
            break;
        }
        // Jumps check their targets, so this holds; the walk relies on it.
        if (static_cast<uint32_t>(line) > static_cast<uint32_t>(SentinelLine)) {
            run.StopTarget = line;
            stop = RunEnd::LineOutOfRange;
            break;
        }
        const int32_t slot = lines.NextStored(line);
        if (slot == SlotCount) {  // no sentinel placed: nothing more to run
            ++budget;             // no line ran
            line = SentinelLine;
            break;
        }
        line = slot;
        Statement local;
        const Statement& st = lines.Fetch(slot, local);
        run.CurrentLine = line;  // what the host may see during the statement
        if constexpr (CallsHost) {
            run.Steps = before + firstBudget - budget - 1;  // this line not yet done
            run.Assigns = AssignsVariable(st.Kind) ? st.Variable : 0;
            host.BeforeStatement();
            if (host.PausesBeforeStatement() && stopRequest != nullptr && *stopRequest != 0) {
                ++budget;  // the line held did not run
                stop = RunEnd::Interrupted;
                break;
            }
        }
        switch (st.Kind) {
        case StatementKind::Undecoded:
        case StatementKind::Nothing: break;
        case StatementKind::End: line = -1; break;
        case StatementKind::Assign: variables[st.Variable] = eval(st.A); break;
        case StatementKind::AssignRandom: {
            // The draw comes before the bound is evaluated.
            const int32_t draw = RandomNext(core);
            const int32_t bound = eval(st.A);
            variables[st.Variable] = RandomResult(draw, bound);
            break;
        }
        case StatementKind::For:
            variables[st.Variable] = eval(st.A);
            run.ForLimit[st.Variable] = eval(st.B);
            run.ForLine[st.Variable] = line;
            run.OpenFor[st.Variable / 32] |= uint32_t{1} << (st.Variable % 32);
            lines.NoteFor(st.Variable, line);
            break;
        case StatementKind::Next: {
            int32_t& value = variables[st.Variable];
            value = WrapAdd(value, 1);
            if (value <= run.ForLimit[st.Variable])
                line = run.ForLine[st.Variable];
            else
                run.OpenFor[st.Variable / 32] &= ~(uint32_t{1} << (st.Variable % 32));
            break;
        }
        case StatementKind::Goto: jump(eval(st.A)); break;
        case StatementKind::Gosub: {
            if (run.GosubTop >= GosubDepth) {
                stop = RunEnd::GosubOverflow;
                break;
            }
            const int32_t target = eval(st.A);
            if (target >= 0 && target <= SentinelLine) {
                lines.NoteGosub(run.GosubTop, line);
                run.GosubStack[run.GosubTop++] = line;
            }
            jump(target);
            break;
        }
        case StatementKind::Return:
            if (run.GosubTop <= 0) {
                stop = RunEnd::ReturnWithoutGosub;
                break;
            }
            line = run.GosubStack[--run.GosubTop];
            break;
        case StatementKind::If:
            if (eval(st.A) != 0) jump(eval(st.B));
            break;
        case StatementKind::PrintText:
            // The last character goes: in well-formed text the closing quote.
            core.LineBuffer[core.LastChar] = '\0';
            host.PrintText(core.LineBuffer + 6);
            break;
        case StatementKind::PrintNumber: host.PrintNumber(eval(st.A)); break;
        case StatementKind::Input: {
            const uint8_t variable = st.Variable;
            host.InputLine(core.InputBuffer);
            core.InputBuffer[MaxInputLength] = '\0';
            assignInput(variable);
            break;
        }
        case StatementKind::Key: {
            const uint8_t variable = st.Variable;
            const int32_t code = host.ReadKey();
            WriteDecimal(core.InputBuffer, code);
            assignInput(variable);
            break;
        }
        case StatementKind::Sound: host.Sound(eval(st.A)); break;
        case StatementKind::Vibrate: host.Vibrate(eval(st.A)); break;
        case StatementKind::Wait: host.Wait(eval(st.A)); break;
        }
        if (stop != RunEnd::Ended) break;
        line = WrapAdd(line, 1);
    }

    run.CurrentLine = line;
    run.Stop = stop;
    // A spent budget was taken below zero by the check that found it spent.
    run.Steps = before + (stop == RunEnd::StepBudgetSpent ? firstBudget : firstBudget - budget);
    lines.Finish();
    if (!countedBefore) run.StepsCounted = false;
    return stop;
}

// Lines for a run without a cache: the walk over the slots, and each line
// prepared and decoded when it runs.
class PlainLines {
public:
    explicit PlainLines(CoreState& core) : core_(core) {}

    static constexpr bool AllText = true;  // DecodeStatement leaves every argument text

    int32_t NextStored(int32_t line) const { return FirstStoredAtOrAbove(core_, line); }

    const Statement& Fetch(int32_t slot, Statement& local) {
        PrepareStatement(core_, core_.Store.Slots[slot]);
        local = DecodeStatement(core_);
        return local;
    }

    const Instruction* Pool() const { return nullptr; }  // every argument is text

    void NoteFor(uint8_t, int32_t) {}
    void NoteGosub(int32_t, int32_t) {}

    int32_t RunQuiet(int32_t line, uint64_t&, RunState&, Host&) { return line; }
    static constexpr bool SliceEnded() { return false; }

    void Finish() { core_.Run.StepsCounted = true; }

private:
    CoreState& core_;
};

// Lines for a run with a cache.
class CachedLines {
public:
    explicit CachedLines(CoreState& core)
        : core_(core),
          cache_(*core.Cache),
          notWorthEntering_(core.Native != nullptr ? NotWorthEntering(*core.Native) : nullptr) {
        RefreshRunCache(core);
    }

    static constexpr bool AllText = false;

    int32_t NextStored(int32_t line) const { return cache_.NextStored[line]; }

    const Statement& Fetch(int32_t slot, Statement& local) {
        const Statement& st = cache_.Statements[slot];
        if (st.Kind == StatementKind::Undecoded) [[unlikely]]
            DecodeIntoCache(core_, slot);
        if (st.NeedsText) [[unlikely]] {
            // As without the cache; LineBuffer then holds what a plain run leaves.
            lastDecoded_ = -1;
            PrepareStatement(core_, core_.Store.Slots[slot]);
            local = DecodeStatement(core_);
            return local;
        }
        lastDecoded_ = slot;
        return st;
    }

    const Instruction* Pool() const { return core_.Code.Instructions; }

    // A for on `line` for variable `v`, and a gosub from `line` pushed at
    // `index`: where their next and return go on (QuietTables::ForFollow).
    void NoteFor(uint8_t v, int32_t line) { cache_.Quiet.ForFollow[v] = FollowOf(cache_.Quiet, line); }
    void NoteGosub(int32_t index, int32_t line) { cache_.Quiet.GosubFollow[index] = FollowOf(cache_.Quiet, line); }

    // For a host that declared BeforeStatement empty: the quiet loop from
    // `line`, for at most QuietSlice lines of the budget; returns the line the
    // general loop goes on from.
    int32_t RunQuiet(int32_t line, uint64_t& budget, RunState& run, Host& host) {
        QuietHost io{&core_, &host};
        sliced_ = false;
        // Native code first where there is any (no slices: it has no tiers
        // to go over to); the quiet loop goes on from where it hands back.
        // (Not for a line the general loop runs, the commonest call in a
        // program that goes back to it often.)
        int32_t counted = -1;
        if (notWorthEntering_ != nullptr && static_cast<uint32_t>(line) <= static_cast<uint32_t>(SentinelLine) &&
            cache_.Quiet.NextIndex[line] != NoIndex &&
            cache_.Quiet.Fast[cache_.Quiet.NextIndex[line]].Kind != FastKind::Generic &&
            !notWorthEntering_[cache_.Quiet.NextIndex[line]]) {
            bool quietToo = true;
            line = RunNative(*core_.Native, cache_.Quiet, core_.Code.Instructions, run, io, core_.StopRequest, line,
                             core_.StepBudget != 0, budget, lastDecoded_, quietToo, sliced_);
            if (core_.StepBudget == 0) uncounted_ = true;
            if (!quietToo) return line;
            // Native code had none for the line (yet): how hot the lines
            // from it are is counted, for when code pays. (Not for a line
            // native code does not go into: it has code, or never will.)
            counted = line;
        }
        uint64_t slice = budget < QuietSlice ? budget : QuietSlice;
        const uint64_t given = slice;
        line = marigold::RunQuiet(cache_.Quiet, core_.Code.Instructions, run, io, core_.StopRequest, line, slice,
                                  lastDecoded_);
        budget -= given - slice;
        if (counted >= 0) NoteQuietLines(*core_.Native, cache_.Quiet, counted, given - slice);
        return line;
    }

    // Whether the last call ended with compiled code's slice (RunNative).
    bool SliceEnded() const { return sliced_; }

    // Leaves in LineBuffer what a plain run leaves there: the last executed
    // statement, prepared and decoded (with the cut of for and if, and a
    // text print's last character gone, as it printed it).
    void Finish() {
        core_.Run.StepsCounted = !uncounted_;
        if (lastDecoded_ < 0) return;
        PrepareStatement(core_, core_.Store.Slots[lastDecoded_]);
        if (DecodeStatement(core_).Kind == StatementKind::PrintText) core_.LineBuffer[core_.LastChar] = '\0';
    }

private:
    CoreState& core_;
    RunCache& cache_;
    int32_t lastDecoded_ = -1;      // the last line executed from the cache, if it was the last one executed
    bool uncounted_ = false;        // native code ran lines it did not count (no budget)
    bool sliced_ = false;           // the last call ended with compiled code's slice
    const bool* notWorthEntering_;  // by index, while there is native code
};

}  // namespace

namespace {

RunEnd Run(CoreState& core, Host& host, bool goOn) {
    if (core.Cache != nullptr) {
        if (host.BeforeStatementIsEmpty()) return RunLines<false>(core, host, CachedLines(core), goOn);
        return RunLines<true>(core, host, CachedLines(core), goOn);
    }
    return RunLines<true>(core, host, PlainLines(core), goOn);
}

}  // namespace

RunEnd RunProgram(CoreState& core, Host& host) { return Run(core, host, false); }

RunEnd ContinueProgram(CoreState& core, Host& host) { return Run(core, host, true); }

}  // namespace marigold
