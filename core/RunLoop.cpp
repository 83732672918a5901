// The run loop: walk the store, prepare and decode each line, execute it.
//
// One loop and one execution of each statement serve both ways of running.
// Without a run cache every line is prepared and decoded afresh into a
// statement on the stack each time it runs, as the language describes it,
// and every argument is evaluated over its text. With one, the next stored
// line comes from an index and each line's statement is decoded and compiled
// once (RunCache.h). The loop is a template over these two line sources, so
// neither pays for the other.
//
// With a cache and a host that declares BeforeStatement empty (the console),
// the general loop first hands each stretch of lines to a loop of its own
// (CachedLines::RunQuiet): the common statements, specialised by argument
// shape, kept in the order of the lines (the next line is the next entry),
// with constant jump targets found in advance, and threaded dispatch. It leaves everything else to the general
// loop at the point where that loop would check the line, so the stop
// request, the budget and everything a host sees are as without it.
#include "RunLoop.h"

#include <cstring>

#include "Compile.h"
#include "Evaluator.h"
#include "Prepare.h"
#include "Random.h"
#include "RunCache.h"
#include "Statement.h"
#include "Threaded.h"

namespace marigold {
namespace {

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

// Lines for a run without a cache: the walk over the slots, and each line
// prepared and decoded when it runs.
class PlainLines {
public:
    explicit PlainLines(CoreState& core) : core_(core) {}

    static constexpr bool AllText = true;  // DecodeStatement leaves every argument text

    // The first stored slot at or above `line` (0..9999); SlotCount if none.
    int32_t NextStored(int32_t line) const {
        char* const* slots = core_.Store.Slots;
        while (slots[line] == nullptr && line < SentinelLine) ++line;
        return slots[line] != nullptr ? line : SlotCount;
    }

    const Statement& Fetch(int32_t slot, Statement& local) {
        PrepareStatement(core_, core_.Store.Slots[slot]);
        local = DecodeStatement(core_);
        return local;
    }

    const Instruction* Pool() const { return nullptr; }  // every argument is text

    void NoteFor(uint8_t, int32_t) {}
    void NoteGosub(int32_t, int32_t) {}

    int32_t RunQuiet(int32_t line, uint64_t&, RunState&) { return line; }

    void Finish() {}

private:
    CoreState& core_;
};

// Lines for a run with a cache.
class CachedLines {
public:
    explicit CachedLines(CoreState& core) : core_(core), cache_(*core.Cache) { RefreshRunCache(core); }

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

    const Instruction* Pool() const { return cache_.Pool; }

    // A for on `line` for variable `v`, and a gosub from `line` pushed at
    // `index`: where their next and return go on (RunCache::ForFollow).
    void NoteFor(uint8_t v, int32_t line) { cache_.ForFollow[v] = FollowOf(cache_, line); }
    void NoteGosub(int32_t index, int32_t line) { cache_.GosubFollow[index] = FollowOf(cache_, line); }

    // For a host that declared BeforeStatement empty: runs lines from `line`
    // (the value at the top of the general loop) for as long as each one's
    // statement is one this loop executes by itself (FastKind) and the line
    // it goes on at is a stored one. Returns the line the general loop goes on
    // from, none of which is executed yet; so the general loop checks the stop
    // request and the budget for it, and runs what this loop leaves to it,
    // exactly as without this loop. The stop request and the budget are
    // checked before every line here too, and a line is executed completely
    // or not at all: its expressions are computed before anything is written,
    // and they change nothing.
    int32_t RunQuiet(int32_t line, uint64_t& budget, RunState& run) {
        if (static_cast<uint32_t>(line) > static_cast<uint32_t>(SentinelLine)) return line;
        if (cache_.NextIndex[line] == NoIndex) return line;
        const FastStatement* const fast = cache_.Fast;
        const FastStatement* st = fast + cache_.NextIndex[line];  // the line about to run
        const uint16_t* const nextIndex = cache_.NextIndex;
        const Instruction* const pool = cache_.Pool;
        int32_t* const variables = run.Variables;
        // The run state's tables and the gosub count as locals, so that a
        // store to a variable, which may alias them as far as the compiler
        // knows, does not make every statement reload them.
        int32_t* const forLimit = run.ForLimit;
        int32_t* const forLine = run.ForLine;
        int32_t* const gosubStack = run.GosubStack;
        int32_t gosubTop = run.GosubTop;
        uint16_t* const forFollow = cache_.ForFollow;
        uint16_t* const gosubFollow = cache_.GosubFollow;
        const volatile std::sig_atomic_t* const stopRequest =
            core_.StopRequest != nullptr ? core_.StopRequest : &noStopRequest_;
        uint64_t left = budget;
        const FastStatement* executed = nullptr;
        // What the general loop's line is after the last executed statement:
        // the line a jump or a loop went to, before the step over empty line
        // numbers, or FellThrough for the line after it (worked out when
        // leaving, so that a step costs nothing for it).
        constexpr int32_t FellThrough = -1;
        int32_t after = line;
        auto eval = [&](const CompiledExpr& expr) {
            return EvalArgument(pool, expr, variables, [](int32_t) { return 0; });
        };
        auto landing = [nextIndex](int32_t target) -> uint32_t { return LandingIndex(nextIndex, target); };
        // Whether `a` and `b` stand in an order `mask` accepts (bit 0:
        // less, bit 1: equal, bit 2: greater), without a branch on the order.
        auto holds = [](uint8_t mask, int32_t a, int32_t b) {
            const unsigned order = (a > b ? 2U : 0U) + (a == b ? 1U : 0U);
            return ((static_cast<unsigned>(mask) >> order) & 1U) != 0;
        };
        uint32_t next = 0;  // a jump's index
        int32_t to = 0;     // and the line the general loop would hold then
        int32_t acc = 0;    // the value of code just run

        // Threaded (Threaded.h): each statement's code ends in its own dispatch
        // of the next line, the checks and then a jump through a table in
        // FastKind order.
        // The formatter takes the handlers' label macros for bit-fields.
        // clang-format off
#if MARIGOLD_THREADED_DISPATCH
        MARIGOLD_LABEL_ADDRESSES_BEGIN
        static const void* const Handlers[] = {
            &&Generic, &&Nothing, &&Assign, &&AssignCode, &&AssignAdd, &&AssignSum, &&For, &&Next, &&Goto,
            &&GotoComputed, &&Gosub, &&GosubComputed, &&Return, &&If, &&IfComputed, &&IfCompare, &&IfCompareK,
            &&IfCompareV, &&IfCodeCompareK, &&IfCodeCompareV,
#define MARIGOLD_PAIR_LABELS(name) &&IfPair##name##K, &&IfPair##name##V,
            MARIGOLD_BINARY_OPS(MARIGOLD_PAIR_LABELS)
#undef MARIGOLD_PAIR_LABELS
        };
        static_assert(sizeof Handlers / sizeof Handlers[0] == static_cast<std::size_t>(FastKind::IfPairRemainderV) + 1);
        // The expression machine's own copy (Compile.h): code runs without a
        // call, and its End goes back to where `back` says.
        static const void* const Machine[] = MARIGOLD_MACHINE_LABELS;
        int32_t stack[CompiledStackDepth + 1];
        int32_t* top = stack;
        const Instruction* in = nullptr;
        const void* back = nullptr;
#define MARIGOLD_NEXT goto* Machine[static_cast<uint8_t>((++in)->Code)]
// Runs the code at `offset` of the pool into acc, then goes on at label `done`.
#define MARIGOLD_COMPUTE(offset, done)             \
    top = stack;                                   \
    in = pool + (offset);                          \
    back = &&done;                                 \
    goto* Machine[static_cast<uint8_t>(in->Code)]; \
    done:
#define MARIGOLD_CASE(kind) kind
#define MARIGOLD_DISPATCH()                         \
    if (*stopRequest != 0 || left == 0) goto leave; \
    goto* Handlers[static_cast<uint8_t>(st->Kind)]
        MARIGOLD_DISPATCH();
#else
#define MARIGOLD_CASE(kind) case FastKind::kind
#define MARIGOLD_DISPATCH() continue
#define MARIGOLD_COMPUTE(offset, done) acc = RunCompiledCode(pool + (offset), variables);
        for (;;) {
            if (*stopRequest != 0 || left == 0) goto leave;
            switch (st->Kind) {
#endif
// The line is done: count it and go on at the line that follows it, the
// next entry.
#define MARIGOLD_STEP()  \
    --left;              \
    executed = st;       \
    after = FellThrough; \
    ++st;                \
    MARIGOLD_DISPATCH()
// The line is done and jumps: count it and go on at index `target`, which
// the line `line` leads to.
#define MARIGOLD_JUMP(target, line) \
    --left;                         \
    executed = st;                  \
    after = (line);                 \
    st = fast + (target);           \
    MARIGOLD_DISPATCH()
// Goes on at the constant target when `condition` holds.
#define MARIGOLD_STEP_OR_JUMP(condition)           \
    if (condition) {                               \
        MARIGOLD_JUMP(st->Target, st->TargetLine); \
    }                                              \
    MARIGOLD_STEP()

        MARIGOLD_CASE(Generic):
            goto leave;
        MARIGOLD_CASE(Nothing):
            MARIGOLD_STEP();
        MARIGOLD_CASE(Assign):
            variables[st->Variable] = eval(st->A);
            MARIGOLD_STEP();
        MARIGOLD_CASE(AssignCode):
            MARIGOLD_COMPUTE(st->A.Value, AssignCodeDone);
            variables[st->Variable] = acc;
            MARIGOLD_STEP();
        MARIGOLD_CASE(AssignAdd):
            variables[st->Variable] = WrapAdd(variables[st->A.Variable], st->A.Value);
            MARIGOLD_STEP();
        MARIGOLD_CASE(AssignSum):
            variables[st->Variable] = WrapAdd(variables[st->A.Variable], variables[st->A.Right]);
            MARIGOLD_STEP();
        MARIGOLD_CASE(For): {
            const uint8_t v = st->Variable;
            variables[v] = eval(st->A);  // before the limit, which may read it
            forLimit[v] = eval(st->B);
            forLine[v] = st->Line;
            forFollow[v] = static_cast<uint16_t>(st - fast + 1);
            MARIGOLD_STEP();
        }
        MARIGOLD_CASE(Next): {
            const uint8_t v = st->Variable;
            const int32_t value = WrapAdd(variables[v], 1);
            if (value <= forLimit[v]) {
                next = forFollow[v];
                if (next == NoIndex) goto leave;
                to = WrapAdd(forLine[v], 1);
                variables[v] = value;
                MARIGOLD_JUMP(next, to);
            }
            variables[v] = value;
            MARIGOLD_STEP();
        }
        MARIGOLD_CASE(Goto):
            MARIGOLD_JUMP(st->Target, st->TargetLine);
        MARIGOLD_CASE(GotoComputed):
            to = eval(st->A);
            next = landing(to);
            if (next == NoIndex) goto leave;
            MARIGOLD_JUMP(next, to);
        MARIGOLD_CASE(Gosub):
            if (gosubTop >= GosubDepth) goto leave;
            gosubFollow[gosubTop] = static_cast<uint16_t>(st - fast + 1);
            gosubStack[gosubTop++] = st->Line;
            MARIGOLD_JUMP(st->Target, st->TargetLine);
        MARIGOLD_CASE(GosubComputed):
            if (gosubTop >= GosubDepth) goto leave;
            to = eval(st->A);
            next = landing(to);
            if (next == NoIndex) goto leave;
            gosubFollow[gosubTop] = static_cast<uint16_t>(st - fast + 1);
            gosubStack[gosubTop++] = st->Line;
            MARIGOLD_JUMP(next, to);
        MARIGOLD_CASE(Return):
            if (gosubTop <= 0) goto leave;
            next = gosubFollow[gosubTop - 1];
            if (next == NoIndex) goto leave;
            to = WrapAdd(gosubStack[gosubTop - 1], 1);
            --gosubTop;
            MARIGOLD_JUMP(next, to);
        MARIGOLD_CASE(If):
            MARIGOLD_STEP_OR_JUMP(eval(st->A) != 0);
        MARIGOLD_CASE(IfComputed):
            if (eval(st->A) != 0) {
                to = eval(st->B);
                next = landing(to);
                if (next == NoIndex) goto leave;
                MARIGOLD_JUMP(next, to);
            }
            MARIGOLD_STEP();
        MARIGOLD_CASE(IfCompare):
            MARIGOLD_STEP_OR_JUMP(holds(st->Op, eval(st->A), eval(st->B)));
        MARIGOLD_CASE(IfCompareK):
            MARIGOLD_STEP_OR_JUMP(holds(st->Op, eval(st->A), st->B.Value));
        MARIGOLD_CASE(IfCompareV):
            MARIGOLD_STEP_OR_JUMP(holds(st->Op, eval(st->A), variables[st->B.Variable]));
// The operation `name` on the two variables of A.
#define MARIGOLD_PAIR(name) Apply(BinaryOp::name, variables[st->A.Variable], variables[st->A.Right])
#define MARIGOLD_PAIR_HANDLERS(name)                                                      \
        MARIGOLD_CASE(IfPair##name##K):                                                   \
            MARIGOLD_STEP_OR_JUMP(holds(st->Op, MARIGOLD_PAIR(name), st->B.Value));        \
        MARIGOLD_CASE(IfPair##name##V):                                                   \
            MARIGOLD_STEP_OR_JUMP(holds(st->Op, MARIGOLD_PAIR(name), variables[st->B.Variable]));
        MARIGOLD_BINARY_OPS(MARIGOLD_PAIR_HANDLERS)
#undef MARIGOLD_PAIR_HANDLERS
#undef MARIGOLD_PAIR
        MARIGOLD_CASE(IfCodeCompareK):
            MARIGOLD_COMPUTE(st->A.Value, IfCodeCompareKDone);
            MARIGOLD_STEP_OR_JUMP(holds(st->Op, acc, st->B.Value));
        MARIGOLD_CASE(IfCodeCompareV):
            MARIGOLD_COMPUTE(st->A.Value, IfCodeCompareVDone);
            MARIGOLD_STEP_OR_JUMP(holds(st->Op, acc, variables[st->B.Variable]));
#if MARIGOLD_THREADED_DISPATCH
    End:
        goto* back;
        MARIGOLD_MACHINE_HANDLERS
#undef MARIGOLD_NEXT
        MARIGOLD_LABEL_ADDRESSES_END
#else
            }
        }
#endif
#undef MARIGOLD_STEP_OR_JUMP
#undef MARIGOLD_JUMP
#undef MARIGOLD_STEP
#undef MARIGOLD_COMPUTE
#undef MARIGOLD_DISPATCH
#undef MARIGOLD_CASE
        // clang-format on
    leave:
        budget = left;
        run.GosubTop = gosubTop;
        if (executed == nullptr) return line;
        lastDecoded_ = executed->Line;
        return after == FellThrough ? executed->Line + 1 : after;
    }

    // Leaves in LineBuffer what a plain run leaves there: the last executed
    // statement, prepared and decoded (with the cut of for and if).
    void Finish() {
        if (lastDecoded_ < 0) return;
        PrepareStatement(core_, core_.Store.Slots[lastDecoded_]);
        DecodeStatement(core_);
    }

private:
    CoreState& core_;
    RunCache& cache_;
    int32_t lastDecoded_ = -1;  // the last line executed from the cache, if it was the last one executed
    static constexpr std::sig_atomic_t noStopRequest_ = 0;
};

// CallsHost false: the host declared BeforeStatement empty, and the call,
// which the compiler cannot see through, is left out.
template <bool CallsHost, typename Lines>
StopReason RunLines(CoreState& core, Host& host, Lines lines) {
    RunState& run = core.Run;
    run.GosubTop = 0;
    std::memset(run.Variables, 0, VariableCount * sizeof(int32_t));
    int32_t* const variables = run.Variables;
    const Instruction* const pool = lines.Pool();
    const volatile std::sig_atomic_t* const stopRequest = core.StopRequest;
    uint64_t budget = core.StepBudget != 0 ? core.StepBudget : UINT64_MAX;

    StopReason stop = StopReason::Ended;
    int32_t line = 1;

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
            stop = StopReason::LineOutOfRange;
            return;
        }
        line = target - 1;
    };
    // Evaluates the typed text (input) or the key code's digits (key).
    auto assignInput = [&](uint8_t variable) {
        core.ExpressionCursor = core.InputBuffer;
        variables[variable] = EvalExpression(core);
    };

    while (line != 0) {
        if constexpr (!CallsHost) line = lines.RunQuiet(line, budget, run);
        if (stopRequest != nullptr && *stopRequest != 0) {
            stop = StopReason::Interrupted;
            break;
        }
        if (budget-- == 0) {
            stop = StopReason::StepBudgetSpent;
            break;
        }
        // Jumps check their targets, so this holds; the walk relies on it.
        if (static_cast<uint32_t>(line) > static_cast<uint32_t>(SentinelLine)) {
            run.StopTarget = line;
            stop = StopReason::LineOutOfRange;
            break;
        }
        const int32_t slot = lines.NextStored(line);
        if (slot == SlotCount) {  // no sentinel placed: nothing more to run
            line = SentinelLine;
            break;
        }
        line = slot;
        Statement local;
        const Statement& st = lines.Fetch(slot, local);
        run.CurrentLine = line;  // what the host may see during the statement
        if constexpr (CallsHost) host.BeforeStatement();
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
            lines.NoteFor(st.Variable, line);
            break;
        case StatementKind::Next: {
            int32_t& value = variables[st.Variable];
            value = WrapAdd(value, 1);
            if (value <= run.ForLimit[st.Variable]) line = run.ForLine[st.Variable];
            break;
        }
        case StatementKind::Goto: jump(eval(st.A)); break;
        case StatementKind::Gosub: {
            if (run.GosubTop >= GosubDepth) {
                stop = StopReason::GosubOverflow;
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
                stop = StopReason::ReturnWithoutGosub;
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
        if (stop != StopReason::Ended) break;
        line = WrapAdd(line, 1);
    }

    run.CurrentLine = line;
    run.Stop = stop;
    lines.Finish();
    return stop;
}

}  // namespace

StopReason RunProgram(CoreState& core, Host& host) {
    if (core.Cache != nullptr) {
        if (host.BeforeStatementIsEmpty()) return RunLines<false>(core, host, CachedLines(core));
        return RunLines<true>(core, host, CachedLines(core));
    }
    return RunLines<true>(core, host, PlainLines(core));
}

}  // namespace marigold
