// The quiet loop: its entries made from decoded statements, and the loop
// that runs them.
#include "QuietLoop.h"

#include <utility>

#include "Compile.h"
#include "Evaluator.h"
#include "Prepare.h"
#include "Random.h"
#include "Threaded.h"

namespace marigold {
namespace {

// The kind of an assignment of `variable op constant` (fast.A), with the
// entry's fields set for it.
FastKind OperationKind(FastStatement& fast, BinaryOp op) {
    const int32_t k = fast.A.Value;
    unsigned shift = 0;
    const bool pow2 = (op == BinaryOp::Divide || op == BinaryOp::Remainder) && IsPow2Divisor(k, shift);
    if (pow2) {
        fast.Shift = static_cast<uint8_t>(shift);
        fast.A.Value = static_cast<int32_t>((1U << shift) - 1U);
    }
    switch (op) {
    case BinaryOp::Add: return FastKind::AssignAdd;
    case BinaryOp::Subtract: fast.A.Value = WrapSub(0, k); return FastKind::AssignAdd;
    case BinaryOp::Multiply: return FastKind::AssignMultiplyK;
    case BinaryOp::Divide:
        if (pow2) return k < 0 ? FastKind::AssignDivideNegPow2 : FastKind::AssignDividePow2;
        return k == 0 ? FastKind::Assign : FastKind::AssignDivideK;
    case BinaryOp::Remainder:
        if (pow2) return FastKind::AssignRemainderPow2;
        return k == 0 ? FastKind::Assign : FastKind::AssignRemainderK;
    case BinaryOp::Equal:
    case BinaryOp::NotEqual:
    case BinaryOp::Less:
    case BinaryOp::Greater:
    case BinaryOp::AtMost:
    case BinaryOp::AtLeast: return FastKind::Assign;  // a comparison's value: computed by EvalArgument
    }
    return FastKind::Assign;
}

// The kind for `variable compared with a constant` in an if, by the orders
// for which the comparison holds (ComparisonOrders): each order set a
// comparison can have has its kind; one that never or always holds (no
// operator's) is IfCompareK, which tests the mask.
FastKind CompareConstantKind(uint8_t orders) {
    constexpr FastKind ByOrders[8] = {FastKind::IfCompareK, FastKind::IfLessK,    FastKind::IfEqualK,
                                      FastKind::IfAtMostK,  FastKind::IfGreaterK, FastKind::IfNotEqualK,
                                      FastKind::IfAtLeastK, FastKind::IfCompareK};
    return ByOrders[orders & 7U];
}

// The orders for which a comparison holds of (b, a), given those for which
// it holds of (a, b): less and greater trade places.
constexpr uint8_t MirroredOrders(uint8_t orders) {
    return static_cast<uint8_t>(((orders & 1U) << 2) | (orders & 2U) | ((orders & 4U) >> 2));
}
static_assert(MirroredOrders(ComparisonOrders(BinaryOp::Less)) == ComparisonOrders(BinaryOp::Greater));
static_assert(MirroredOrders(ComparisonOrders(BinaryOp::AtMost)) == ComparisonOrders(BinaryOp::AtLeast));
static_assert(MirroredOrders(ComparisonOrders(BinaryOp::NotEqual)) == ComparisonOrders(BinaryOp::NotEqual));

}  // namespace

void IndexQuietLines(QuietTables& quiet, const uint16_t* nextStored, const int32_t* forLine) {
    // The first stored line at or above n has as many stored lines below it
    // as its index.
    uint16_t index = 0;
    for (int32_t line = 0; line < SlotCount; ++line) {
        quiet.NextIndex[line] = nextStored[line] == SlotCount ? NoIndex : index;
        if (nextStored[line] == line) {
            quiet.Fast[index].Kind = FastKind::Generic;
            quiet.Fast[index].Line = static_cast<uint16_t>(line);
            ++index;
        }
    }
    // A next may use the for of an earlier run.
    for (std::size_t v = 0; v < VariableCount; ++v) quiet.ForFollow[v] = FollowOf(quiet, forLine[v]);
}

void MakeQuietEntry(QuietTables& quiet, CodePool& pool, int32_t slot, const Statement& st) {
    FastStatement& fast = quiet.Fast[quiet.NextIndex[slot]];
    fast = FastStatement{FastKind::Generic, st.Variable, 0, 0, static_cast<uint16_t>(slot), 0, 0, st.A, st.B};
    // The loop goes on at the next entry, which must be a stored line. A
    // text print reads LineBuffer, which its host call prepares.
    if ((st.NeedsText && st.Kind != StatementKind::PrintText) || FollowOf(quiet, slot) == NoIndex) return;
    auto jumpTo = [&](FastKind constant, FastKind computed, const CompiledExpr& target) {
        if (target.Shape != ExprShape::Constant) return computed;
        const uint16_t to = LandingIndex(quiet.NextIndex, target.Value);
        if (to == NoIndex) return computed;
        fast.Target = to;
        fast.TargetLine = static_cast<uint16_t>(target.Value);
        return constant;
    };
    const bool constantTarget = st.A.Shape == ExprShape::Constant;
    switch (st.Kind) {
    case StatementKind::Nothing: fast.Kind = FastKind::Nothing; break;
    case StatementKind::Assign: {
        const auto op = static_cast<BinaryOp>(st.A.Op);
        if (st.A.Shape == ExprShape::Code) {
            fast.Kind = FastKind::AssignCode;
        } else if (st.A.Shape == ExprShape::VariableVariable && op == BinaryOp::Add) {
            fast.Kind = FastKind::AssignSum;
        } else if (st.A.Shape == ExprShape::VariableConstant) {
            fast.Kind = OperationKind(fast, op);
        } else {
            fast.Kind = FastKind::Assign;
        }
        // The goto after it, if its entry is made already.
        if (fast.Kind == FastKind::AssignAdd && (&fast + 1)->Kind == FastKind::Goto)
            fast.Kind = FastKind::AssignAddGoto;
        break;
    }
    case StatementKind::For: fast.Kind = FastKind::For; break;
    case StatementKind::Next: fast.Kind = FastKind::Next; break;
    case StatementKind::Return: fast.Kind = FastKind::Return; break;
    case StatementKind::Goto:
        // A constant target that the general loop must handle stays Generic.
        fast.Kind = jumpTo(FastKind::Goto, constantTarget ? FastKind::Generic : FastKind::GotoComputed, st.A);
        // The assignment before it, if its entry is made already (an entry
        // other than Generic goes on at this one).
        if (fast.Kind == FastKind::Goto && &fast != quiet.Fast && (&fast - 1)->Kind == FastKind::AssignAdd) {
            (&fast - 1)->Kind = FastKind::AssignAddGoto;
        }
        break;
    case StatementKind::Gosub:
        fast.Kind = jumpTo(FastKind::Gosub, constantTarget ? FastKind::Generic : FastKind::GosubComputed, st.A);
        break;
    case StatementKind::If: {
        fast.Kind = jumpTo(FastKind::If, FastKind::IfComputed, st.B);
        BinaryOp op{};
        if (fast.Kind == FastKind::If && SplitComparison(st.A, pool, fast.A, op, fast.B)) {
            const bool pair = fast.A.Shape == ExprShape::VariableVariable;
            const bool code = fast.A.Shape == ExprShape::Code;
            const auto pairOp = static_cast<BinaryOp>(fast.A.Op);
            uint8_t orders = ComparisonOrders(op);
            if (fast.A.Shape == ExprShape::Constant && fast.B.Shape == ExprShape::Variable) {
                // k op v is v op' k, op' the mirror image.
                std::swap(fast.A, fast.B);
                orders = MirroredOrders(orders);
            }
            unsigned shift = 0;
            if (fast.A.Shape == ExprShape::Variable && fast.B.Shape == ExprShape::Constant) {
                fast.Kind = CompareConstantKind(orders);
            } else if (fast.A.Shape == ExprShape::VariableConstant && pairOp == BinaryOp::Remainder &&
                       fast.B.Shape == ExprShape::Constant && IsPow2Divisor(fast.A.Value, shift)) {
                fast.Kind = FastKind::IfRemainderPow2K;
                fast.Shift = static_cast<uint8_t>(shift);
                fast.A.Value = static_cast<int32_t>((1U << shift) - 1U);
            } else if (fast.B.Shape == ExprShape::Constant) {
                fast.Kind = pair ? PairKind(pairOp, false) : code ? FastKind::IfCodeCompareK : FastKind::IfCompareK;
            } else if (fast.B.Shape == ExprShape::Variable) {
                fast.Kind = pair ? PairKind(pairOp, true) : code ? FastKind::IfCodeCompareV : FastKind::IfCompareV;
            } else {
                fast.Kind = FastKind::IfCompare;
            }
            fast.Op = orders;
        }
        break;
    }
    case StatementKind::AssignRandom: fast.Kind = FastKind::AssignRandom; break;
    case StatementKind::PrintText: fast.Kind = FastKind::PrintText; break;
    case StatementKind::PrintNumber: fast.Kind = FastKind::PrintNumber; break;
    case StatementKind::Input: fast.Kind = FastKind::Input; break;
    case StatementKind::Key: fast.Kind = FastKind::Key; break;
    // Everything else is the general loop's: the entry stays Generic.
    case StatementKind::Undecoded:
    case StatementKind::End:
    case StatementKind::Sound:
    case StatementKind::Vibrate:
    case StatementKind::Wait: break;
    }
}

void RunHostEntry(QuietHost* io, const FastStatement* st, int32_t value, int32_t gosubTop) {
    CoreState& core = *io->Core;
    Host& host = *io->Device;
    // What the host may see during the statement.
    core.Run.CurrentLine = st->Line;
    core.Run.GosubTop = gosubTop;
    // The typed text (input) or the key code's digits (key), evaluated.
    auto assignInput = [&core](uint8_t variable) {
        core.ExpressionCursor = core.InputBuffer;
        core.Run.Variables[variable] = EvalExpression(core);
    };
    switch (st->Kind) {
    case FastKind::PrintNumber: host.PrintNumber(value); return;
    case FastKind::PrintText:
        PrepareStatement(core, core.Store.Slots[st->Line]);
        // The last character goes: in well-formed text the closing quote.
        core.LineBuffer[core.LastChar] = '\0';
        host.PrintText(core.LineBuffer + 6);
        return;
    case FastKind::Input:
        host.InputLine(core.InputBuffer);
        core.InputBuffer[MaxInputLength] = '\0';
        assignInput(st->Variable);
        return;
    case FastKind::Key:
        WriteDecimal(core.InputBuffer, host.ReadKey());
        assignInput(st->Variable);
        return;
    case FastKind::Generic:
    case FastKind::Nothing:
    case FastKind::AssignRandom:
    case FastKind::For:
    case FastKind::Next:
    case FastKind::Goto:
    case FastKind::GotoComputed:
    case FastKind::Gosub:
    case FastKind::GosubComputed:
    case FastKind::Return:
    case FastKind::If:
    case FastKind::IfComputed:
    case FastKind::IfRemainderPow2K:
        MARIGOLD_ASSIGN_KIND_CASES
        MARIGOLD_COMPARE_KIND_CASES
        MARIGOLD_CONSTANT_COMPARE_KIND_CASES
        MARIGOLD_PAIR_KIND_CASES return;  // no host call
    }
}

// The loop's dispatch. Threaded (Threaded.h): each handler ends in its own
// check of the stop request and the budget and its own jump through a table
// in FastKind order, and code runs in the loop's own copy of the expression
// machine (Code.h), with no call per expression: its End goes back to where
// `back` says. Otherwise a switch in a loop, and code runs in a switch of
// its own within it, again with no call per expression (dear in the
// WebAssembly build, which has this form). Only these macros differ between
// the two.
#if MARIGOLD_THREADED_DISPATCH
#define MARIGOLD_FAST_LABEL(kind) &&Kind##kind,
#define MARIGOLD_PAIR_LABELS(name) MARIGOLD_PAIR_KINDS(MARIGOLD_FAST_LABEL, name)
#define MARIGOLD_QUIET_STATE                                                                                         \
    static const void* const Handlers[] = {MARIGOLD_FAST_KINDS(MARIGOLD_FAST_LABEL)                                  \
                                               MARIGOLD_BINARY_OPS(MARIGOLD_PAIR_LABELS)};                           \
    static_assert(sizeof Handlers / sizeof Handlers[0] == static_cast<std::size_t>(FastKind::IfPairRemainderV) + 1); \
    static const void* const Machine[] = MARIGOLD_MACHINE_LABELS;                                                    \
    int32_t stack[CompiledStackDepth + 1];                                                                           \
    int32_t* top = stack;                                                                                            \
    const Instruction* in = nullptr;                                                                                 \
    const void* back = nullptr;
#define MARIGOLD_QUIET_DISPATCH(kind) goto* Handlers[static_cast<uint8_t>(kind)];
#define MARIGOLD_QUIET_CASE(kind) Kind##kind:
#define MARIGOLD_QUIET_NEXT                         \
    if (*stopRequest != 0 || left == 0) goto leave; \
    goto* Handlers[static_cast<uint8_t>(st->Kind)]
// Runs the code at `offset` of the pool into acc, then goes on at label `done`.
#define MARIGOLD_COMPUTE(offset, done)             \
    top = stack;                                   \
    in = pool + (offset);                          \
    back = &&done;                                 \
    goto* Machine[static_cast<uint8_t>(in->Code)]; \
    done:
#define MARIGOLD_OP_CASE(code) Op##code:
#define MARIGOLD_OP_BREAK goto* Machine[static_cast<uint8_t>((++in)->Code)]
#define MARIGOLD_QUIET_MACHINE \
    OpEnd:                     \
    goto* back;                \
    MARIGOLD_MACHINE_HANDLERS
#else
#define MARIGOLD_QUIET_STATE               \
    int32_t stack[CompiledStackDepth + 1]; \
    int32_t* top = stack;                  \
    const Instruction* in = nullptr;
#define MARIGOLD_QUIET_DISPATCH(kind) switch (kind)
#define MARIGOLD_QUIET_CASE(kind) case FastKind::kind:
#define MARIGOLD_QUIET_NEXT continue
#define MARIGOLD_OP_CASE(code) case OpCode::code:
#define MARIGOLD_OP_BREAK \
    ++in;                 \
    continue
#define MARIGOLD_COMPUTE(offset, done)                         \
    top = stack;                                               \
    in = pool + (offset);                                      \
    for (;;) {                                                 \
        switch (in->Code) {                                    \
        case OpCode::End: goto done; MARIGOLD_MACHINE_HANDLERS \
        }                                                      \
    }                                                          \
    done:
#define MARIGOLD_QUIET_MACHINE
#endif

// The line is done: count it and go on at the line that follows it, the
// next entry.
#define MARIGOLD_STEP()  \
    --left;              \
    executed = st;       \
    after = FellThrough; \
    ++st;                \
    MARIGOLD_QUIET_NEXT
// The line is done and jumps: count it and go on at index `target`, which
// the line `line` leads to.
#define MARIGOLD_JUMP(target, line) \
    --left;                         \
    executed = st;                  \
    after = (line);                 \
    st = fast + (target);           \
    MARIGOLD_QUIET_NEXT
// The line is done and the next one is a constant goto: count this line,
// then, unless the stop request or the budget ends the run before the goto
// (exactly where it would end between the two lines), run the goto as a
// line of its own.
#define MARIGOLD_STEP_THEN_GOTO()                   \
    --left;                                         \
    executed = st;                                  \
    after = FellThrough;                            \
    ++st;                                           \
    if (*stopRequest != 0 || left == 0) goto leave; \
    MARIGOLD_JUMP(st->Target, st->TargetLine)
// Goes on at the constant target when `condition` holds.
#define MARIGOLD_STEP_OR_JUMP(condition)           \
    if (condition) {                               \
        MARIGOLD_JUMP(st->Target, st->TargetLine); \
    }                                              \
    MARIGOLD_STEP()
// The operation `name` on the two variables of A.
#define MARIGOLD_PAIR(name) Apply(BinaryOp::name, variables[st->A.Variable], variables[st->A.Right])
#define MARIGOLD_PAIR_HANDLERS(name)                                                                                 \
    MARIGOLD_QUIET_CASE(IfPair##name##K) { MARIGOLD_STEP_OR_JUMP(holds(st->Op, MARIGOLD_PAIR(name), st->B.Value)); } \
    MARIGOLD_QUIET_CASE(IfPair##name##V) {                                                                           \
        MARIGOLD_STEP_OR_JUMP(holds(st->Op, MARIGOLD_PAIR(name), variables[st->B.Variable]));                        \
    }

MARIGOLD_LABEL_ADDRESSES_BEGIN

// On a 64-byte boundary: where the loop's handlers fall among the
// processor's fetch blocks then stays as it is whatever code the linker
// puts before it (a shift of 16 bytes measured up to 5% on some loops).
[[gnu::aligned(64)]] int32_t RunQuiet(QuietTables& quiet, const Instruction* pool, RunState& run, QuietHost& io,
                                      const volatile std::sig_atomic_t* stopRequest, int32_t line, uint64_t& budget,
                                      int32_t& lastExecuted) {
    if (static_cast<uint32_t>(line) > static_cast<uint32_t>(SentinelLine)) return line;
    if (quiet.NextIndex[line] == NoIndex) return line;
    const FastStatement* const fast = quiet.Fast;
    const FastStatement* st = fast + quiet.NextIndex[line];  // the line about to run
    const uint16_t* const nextIndex = quiet.NextIndex;
    int32_t* const variables = run.Variables;
    // The run state's tables and the gosub count as locals, so that a store
    // to a variable, which may alias them as far as the compiler knows, does
    // not make every statement reload them.
    int32_t* const forLimit = run.ForLimit;
    int32_t* const forLine = run.ForLine;
    int32_t* const gosubStack = run.GosubStack;
    int32_t gosubTop = run.GosubTop;
    uint16_t* const forFollow = quiet.ForFollow;
    uint16_t* const gosubFollow = quiet.GosubFollow;
    if (stopRequest == nullptr) stopRequest = &NoStopRequest;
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
    // Whether `a` and `b` stand in an order `mask` accepts (bit 0: less,
    // bit 1: equal, bit 2: greater; ComparisonOrders), without a branch on
    // the order.
    auto holds = [](uint8_t mask, int32_t a, int32_t b) {
        const unsigned order = (a > b ? 2U : 0U) + (a == b ? 1U : 0U);
        return ((static_cast<unsigned>(mask) >> order) & 1U) != 0;
    };
    uint32_t next = 0;  // a jump's index
    int32_t to = 0;     // and the line the general loop would hold then
    int32_t acc = 0;    // the value of code just run
    MARIGOLD_QUIET_STATE

    for (;;) {
        if (*stopRequest != 0 || left == 0) goto leave;
        MARIGOLD_QUIET_DISPATCH(st->Kind) {
            MARIGOLD_QUIET_CASE(Generic) { goto leave; }
            MARIGOLD_QUIET_CASE(Nothing) { MARIGOLD_STEP(); }
            MARIGOLD_QUIET_CASE(Assign) {
                variables[st->Variable] = eval(st->A);
                MARIGOLD_STEP();
            }
            MARIGOLD_QUIET_CASE(AssignCode) {
                MARIGOLD_COMPUTE(st->A.Value, AssignCodeDone);
                variables[st->Variable] = acc;
                MARIGOLD_STEP();
            }
            MARIGOLD_QUIET_CASE(AssignAdd) {
                variables[st->Variable] = WrapAdd(variables[st->A.Variable], st->A.Value);
                MARIGOLD_STEP();
            }
            MARIGOLD_QUIET_CASE(AssignMultiplyK) {
                variables[st->Variable] = WrapMul(variables[st->A.Variable], st->A.Value);
                MARIGOLD_STEP();
            }
            MARIGOLD_QUIET_CASE(AssignDivideK) {
                variables[st->Variable] = variables[st->A.Variable] / st->A.Value;
                MARIGOLD_STEP();
            }
            MARIGOLD_QUIET_CASE(AssignRemainderK) {
                variables[st->Variable] = variables[st->A.Variable] % st->A.Value;
                MARIGOLD_STEP();
            }
            MARIGOLD_QUIET_CASE(AssignDividePow2) {
                variables[st->Variable] = DividePow2(variables[st->A.Variable], st->Shift, st->A.Value);
                MARIGOLD_STEP();
            }
            MARIGOLD_QUIET_CASE(AssignDivideNegPow2) {
                variables[st->Variable] = WrapSub(0, DividePow2(variables[st->A.Variable], st->Shift, st->A.Value));
                MARIGOLD_STEP();
            }
            MARIGOLD_QUIET_CASE(AssignRemainderPow2) {
                variables[st->Variable] = RemainderPow2(variables[st->A.Variable], st->A.Value);
                MARIGOLD_STEP();
            }
            MARIGOLD_QUIET_CASE(AssignAddGoto) {
                variables[st->Variable] = WrapAdd(variables[st->A.Variable], st->A.Value);
                MARIGOLD_STEP_THEN_GOTO();
            }
            MARIGOLD_QUIET_CASE(AssignSum) {
                variables[st->Variable] = WrapAdd(variables[st->A.Variable], variables[st->A.Right]);
                MARIGOLD_STEP();
            }
            MARIGOLD_QUIET_CASE(AssignRandom) {
                // The draw comes before the bound is evaluated.
                const int32_t draw = RandomNext(*io.Core);
                variables[st->Variable] = RandomResult(draw, eval(st->A));
                MARIGOLD_STEP();
            }
            MARIGOLD_QUIET_CASE(PrintNumber) {
                RunHostEntry(&io, st, eval(st->A), gosubTop);
                MARIGOLD_STEP();
            }
            MARIGOLD_QUIET_CASE(PrintText) {
                RunHostEntry(&io, st, 0, gosubTop);
                MARIGOLD_STEP();
            }
            MARIGOLD_QUIET_CASE(Input) {
                RunHostEntry(&io, st, 0, gosubTop);
                MARIGOLD_STEP();
            }
            MARIGOLD_QUIET_CASE(Key) {
                RunHostEntry(&io, st, 0, gosubTop);
                MARIGOLD_STEP();
            }
            MARIGOLD_QUIET_CASE(For) {
                const uint8_t v = st->Variable;
                variables[v] = eval(st->A);  // before the limit, which may read it
                forLimit[v] = eval(st->B);
                forLine[v] = st->Line;
                forFollow[v] = static_cast<uint16_t>(st - fast + 1);
                MARIGOLD_STEP();
            }
            MARIGOLD_QUIET_CASE(Next) {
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
            MARIGOLD_QUIET_CASE(Goto) { MARIGOLD_JUMP(st->Target, st->TargetLine); }
            MARIGOLD_QUIET_CASE(GotoComputed) {
                to = eval(st->A);
                next = landing(to);
                if (next == NoIndex) goto leave;
                MARIGOLD_JUMP(next, to);
            }
            MARIGOLD_QUIET_CASE(Gosub) {
                if (gosubTop >= GosubDepth) goto leave;
                gosubFollow[gosubTop] = static_cast<uint16_t>(st - fast + 1);
                gosubStack[gosubTop++] = st->Line;
                MARIGOLD_JUMP(st->Target, st->TargetLine);
            }
            MARIGOLD_QUIET_CASE(GosubComputed) {
                if (gosubTop >= GosubDepth) goto leave;
                to = eval(st->A);
                next = landing(to);
                if (next == NoIndex) goto leave;
                gosubFollow[gosubTop] = static_cast<uint16_t>(st - fast + 1);
                gosubStack[gosubTop++] = st->Line;
                MARIGOLD_JUMP(next, to);
            }
            MARIGOLD_QUIET_CASE(Return) {
                if (gosubTop <= 0) goto leave;
                next = gosubFollow[gosubTop - 1];
                if (next == NoIndex) goto leave;
                to = WrapAdd(gosubStack[gosubTop - 1], 1);
                --gosubTop;
                MARIGOLD_JUMP(next, to);
            }
            MARIGOLD_QUIET_CASE(If) { MARIGOLD_STEP_OR_JUMP(eval(st->A) != 0); }
            MARIGOLD_QUIET_CASE(IfComputed) {
                if (eval(st->A) != 0) {
                    to = eval(st->B);
                    next = landing(to);
                    if (next == NoIndex) goto leave;
                    MARIGOLD_JUMP(next, to);
                }
                MARIGOLD_STEP();
            }
            MARIGOLD_QUIET_CASE(IfCompare) { MARIGOLD_STEP_OR_JUMP(holds(st->Op, eval(st->A), eval(st->B))); }
            MARIGOLD_QUIET_CASE(IfCompareK) { MARIGOLD_STEP_OR_JUMP(holds(st->Op, eval(st->A), st->B.Value)); }
            MARIGOLD_QUIET_CASE(IfCompareV) {
                MARIGOLD_STEP_OR_JUMP(holds(st->Op, eval(st->A), variables[st->B.Variable]));
            }
            MARIGOLD_QUIET_CASE(IfCodeCompareK) {
                MARIGOLD_COMPUTE(st->A.Value, IfCodeCompareKDone);
                MARIGOLD_STEP_OR_JUMP(holds(st->Op, acc, st->B.Value));
            }
            MARIGOLD_QUIET_CASE(IfCodeCompareV) {
                MARIGOLD_COMPUTE(st->A.Value, IfCodeCompareVDone);
                MARIGOLD_STEP_OR_JUMP(holds(st->Op, acc, variables[st->B.Variable]));
            }
            MARIGOLD_QUIET_CASE(IfEqualK) { MARIGOLD_STEP_OR_JUMP(variables[st->A.Variable] == st->B.Value); }
            MARIGOLD_QUIET_CASE(IfNotEqualK) { MARIGOLD_STEP_OR_JUMP(variables[st->A.Variable] != st->B.Value); }
            MARIGOLD_QUIET_CASE(IfLessK) { MARIGOLD_STEP_OR_JUMP(variables[st->A.Variable] < st->B.Value); }
            MARIGOLD_QUIET_CASE(IfGreaterK) { MARIGOLD_STEP_OR_JUMP(variables[st->A.Variable] > st->B.Value); }
            MARIGOLD_QUIET_CASE(IfAtMostK) { MARIGOLD_STEP_OR_JUMP(variables[st->A.Variable] <= st->B.Value); }
            MARIGOLD_QUIET_CASE(IfAtLeastK) { MARIGOLD_STEP_OR_JUMP(variables[st->A.Variable] >= st->B.Value); }
            MARIGOLD_QUIET_CASE(IfRemainderPow2K) {
                MARIGOLD_STEP_OR_JUMP(
                    holds(st->Op, RemainderPow2(variables[st->A.Variable], st->A.Value), st->B.Value));
            }
            MARIGOLD_BINARY_OPS(MARIGOLD_PAIR_HANDLERS)
        }
    }
    MARIGOLD_QUIET_MACHINE

leave:
    budget = left;
    run.GosubTop = gosubTop;
    if (executed == nullptr) return line;
    lastExecuted = executed->Line;
    return after == FellThrough ? executed->Line + 1 : after;
}

MARIGOLD_LABEL_ADDRESSES_END

}  // namespace marigold
