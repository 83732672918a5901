// The quiet loop: a specialisation of the run loop for a host whose
// BeforeStatement does nothing (the console), over a second decoded form of
// each line.
//
// It is not a second definition of the language. It runs the commonest
// statements (assignment, for, next, jumps, gosub, return, if), specialised
// by the shape of their arguments, and leaves everything else to the general
// loop (RunLoop.cpp) at that very line: a line it does not know is Generic.
// Its entries are kept in the order of the stored lines, one for each, so
// that the line after a line is the next entry and stepping on is an add, not
// a load the next dispatch would wait for; constant jump targets are found
// when the entry is made.
#pragma once

#include <csignal>
#include <cstdint>

#include "Code.h"
#include "CoreState.h"
#include "Limits.h"
#include "Statement.h"

namespace marigold {

// The kinds the quiet loop executes by itself. Everything else (host
// operations, rnd, end, text arguments, jumps to lines that are out of range
// or not followed by a stored line, and any line whose successor is not a
// stored line) is Generic: the general loop runs it.
#define MARIGOLD_FAST_KINDS(X)                                                                  \
    X(Generic)                                                                                  \
    X(Nothing)                                                                                  \
    X(Assign)              /* Variable := A */                                                  \
    X(AssignCode)          /* Variable := code at A.Value */                                    \
    X(AssignAdd)           /* Variable := variable A.Variable + A.Value */                      \
    X(AssignSum)           /* Variable := variable A.Variable + variable A.Right */             \
    X(AssignMultiplyK)     /* Variable := variable A.Variable * A.Value */                      \
    X(AssignDivideK)       /* the same with /, A.Value not 0 nor a Shift divisor */             \
    X(AssignRemainderK)    /* the same with Remainder, A.Value likewise */                      \
    X(AssignDividePow2)    /* Variable := variable A.Variable / 2^Shift, A.Value the mask */    \
    X(AssignDivideNegPow2) /* the same with / -2^Shift */                                       \
    X(AssignRemainderPow2) /* the same with Remainder by +-2^Shift */                           \
    X(AssignAddGoto)       /* AssignAdd, then the next entry, a Goto, as its own line */        \
    X(For)                 /* Variable := A, limit B */                                         \
    X(Next)                /* Variable */                                                       \
    X(Goto)                /* Target */                                                         \
    X(GotoComputed)        /* A */                                                              \
    X(Gosub)               /* Target */                                                         \
    X(GosubComputed)       /* A */                                                              \
    X(Return)                                                                                   \
    X(If)               /* condition A, Target */                                               \
    X(IfComputed)       /* condition A, target B */                                             \
    X(IfCompare)        /* A compared with B, Target; Op: the orders for which it holds */      \
    X(IfCompareK)       /* the same with B a constant */                                        \
    X(IfCompareV)       /* the same with B a variable */                                        \
    X(IfCodeCompareK)   /* IfCompareK with A code, run by the loop's own copy of the machine */ \
    X(IfCodeCompareV)   /* IfCompareV likewise */                                               \
    X(IfEqualK)         /* variable A.Variable = B.Value, Target */                             \
    X(IfNotEqualK)      /* the same with <> */                                                  \
    X(IfLessK)          /* < */                                                                 \
    X(IfGreaterK)       /* > */                                                                 \
    X(IfAtMostK)        /* <= */                                                                \
    X(IfAtLeastK)       /* >= */                                                                \
    X(IfRemainderPow2K) /* AssignRemainderPow2's value compared with B.Value, Op as IfCompare */
// The operation kinds compute exactly what Apply does for the divisors they
// are made for: AssignDivideK and AssignRemainderK never see 0, -1 or a
// divisor of magnitude 2^Shift (those go to Assign or the Pow2 kinds, which
// compute by DividePow2 and RemainderPow2 in Grammar.h). AssignAddGoto is an
// assignment line whose next entry is a constant Goto: it runs both lines,
// each counted and checked against the stop request and the budget as its
// own, and the Goto keeps its entry for the jumps that land on it. The
// IfEqualK... kinds also take a constant on the left, turned around (3<i is
// i>3).
// IfCompareK and IfCompareV with A an operation on two variables
// (A.Variable and A.Right), a kind for each operation so that it is computed
// without a switch: IfPairEqualK, IfPairEqualV, IfPairNotEqualK, and so on in
// BinaryOp order (see PairKind).
#define MARIGOLD_PAIR_KINDS(X, name) X(IfPair##name##K) X(IfPair##name##V)
// Case labels of groups of kinds, for the switches over FastKind (which
// name each kind: none has a default). A new kind joins a group only where
// every switch that names the group handles it as the others; otherwise it
// gets its own case in each.
#define MARIGOLD_KIND_CASE(kind) case FastKind::kind:
#define MARIGOLD_PAIR_KIND_CASES_OF(name) MARIGOLD_PAIR_KINDS(MARIGOLD_KIND_CASE, name)
// Every IfPair kind.
#define MARIGOLD_PAIR_KIND_CASES MARIGOLD_BINARY_OPS(MARIGOLD_PAIR_KIND_CASES_OF)
// The assignments. (Laid out by hand: the formatter's layout of a long
// list in a macro changes each time it runs.)
// clang-format off
#define MARIGOLD_ASSIGN_KINDS(X)                                                                          \
    X(Assign) X(AssignCode) X(AssignAdd) X(AssignSum) X(AssignMultiplyK) X(AssignDivideK) X(AssignRemainderK) \
    X(AssignDividePow2) X(AssignDivideNegPow2) X(AssignRemainderPow2) X(AssignAddGoto)
// clang-format on
#define MARIGOLD_ASSIGN_KIND_CASES MARIGOLD_ASSIGN_KINDS(MARIGOLD_KIND_CASE)
// The ifs comparing A, any argument, with B by the orders in Op.
#define MARIGOLD_COMPARE_KINDS(X) X(IfCompare) X(IfCompareK) X(IfCompareV) X(IfCodeCompareK) X(IfCodeCompareV)
#define MARIGOLD_COMPARE_KIND_CASES MARIGOLD_COMPARE_KINDS(MARIGOLD_KIND_CASE)
// The ifs comparing a variable with a constant, a kind for each order set.
#define MARIGOLD_CONSTANT_COMPARE_KINDS(X) \
    X(IfEqualK) X(IfNotEqualK) X(IfLessK) X(IfGreaterK) X(IfAtMostK) X(IfAtLeastK)
#define MARIGOLD_CONSTANT_COMPARE_KIND_CASES MARIGOLD_CONSTANT_COMPARE_KINDS(MARIGOLD_KIND_CASE)

#define MARIGOLD_FAST_KIND_NAME(kind) kind,
#define MARIGOLD_PAIR_KIND_NAMES(name) MARIGOLD_PAIR_KINDS(MARIGOLD_FAST_KIND_NAME, name)
enum class FastKind : uint8_t {
    MARIGOLD_FAST_KINDS(MARIGOLD_FAST_KIND_NAME) MARIGOLD_BINARY_OPS(MARIGOLD_PAIR_KIND_NAMES)
};
#undef MARIGOLD_PAIR_KIND_NAMES
#undef MARIGOLD_FAST_KIND_NAME

// The IfPair kind for `op`, compared with a constant or with a variable.
constexpr FastKind PairKind(BinaryOp op, bool withVariable) {
    return static_cast<FastKind>(static_cast<unsigned>(FastKind::IfPairEqualK) + 2 * static_cast<unsigned>(op) +
                                 (withVariable ? 1U : 0U));
}
static_assert(PairKind(BinaryOp::Remainder, true) == FastKind::IfPairRemainderV);
// An IfPair kind's operation, and whether it compares with a variable: the
// other way from PairKind.
constexpr BinaryOp PairOperation(FastKind kind) {
    return static_cast<BinaryOp>((static_cast<unsigned>(kind) - static_cast<unsigned>(FastKind::IfPairEqualK)) / 2);
}
constexpr bool PairWithVariable(FastKind kind) {
    return (static_cast<unsigned>(kind) - static_cast<unsigned>(FastKind::IfPairEqualK)) % 2 != 0;
}
static_assert(PairOperation(PairKind(BinaryOp::Less, true)) == BinaryOp::Less &&
              PairWithVariable(PairKind(BinaryOp::Less, true)) && !PairWithVariable(PairKind(BinaryOp::Add, false)));

// An entry's place in the order of the lines is its index.
constexpr uint16_t NoIndex = SlotCount;  // no entry: the general loop takes over

// 32 bytes, so that finding an index's entry is a shift.
struct alignas(32) FastStatement {
    FastKind Kind;
    uint8_t Variable;
    uint8_t Op;           // IfCompare kinds: the orders for which it holds (ComparisonOrders)
    uint8_t Shift;        // the Pow2 kinds: the divisor's magnitude is 2^Shift (0 to 30)
    uint16_t Line;        // the slot of the line
    uint16_t Target;      // the index a constant jump lands on
    uint16_t TargetLine;  // the constant jump's target itself
    CompiledExpr A;
    CompiledExpr B;
};
static_assert(sizeof(FastStatement) == 32);

// The quiet loop's tables, part of the run cache's memory.
struct QuietTables {
    uint16_t NextIndex[SlotCount];  // the index of the first stored line at or above n; NoIndex if none
    FastStatement Fast[SlotCount];  // by index; Generic until the line is decoded
    // Where the loops go back to, found when the for runs or the gosub is
    // made rather than at every next and return: the index of the first
    // stored line after each variable's ForLine, and after each pending
    // gosub's line (NoIndex: none, the general loop takes over). Both loops
    // keep them.
    uint16_t ForFollow[VariableCount];
    uint16_t GosubFollow[GosubDepth];
};

// The index a jump to line `target` goes on at (it lands on target - 1 and
// steps on), or NoIndex when the general loop must make the jump: a target
// out of range, 0 (which ends the run) or one with no stored line after it.
inline uint16_t LandingIndex(const uint16_t* nextIndex, int32_t target) {
    if (target < 1 || target > SentinelLine) return NoIndex;
    return nextIndex[target];
}

// Where a next or a return whose for or gosub was on `line` goes on: the
// landing of a jump to the line after it.
inline uint16_t FollowOf(const QuietTables& quiet, int32_t line) {
    return LandingIndex(quiet.NextIndex, WrapAdd(line, 1));
}

// What a run reads when the front end gave no stop request: constant data,
// not volatile itself (the handheld library carries no writable data).
inline constexpr std::sig_atomic_t NoStopRequest = 0;

// Building. Gives every stored line (by `nextStored`, the first stored slot
// at or above each n) its entry in line order, all Generic, and finds the
// landings of the for lines in `forLine`, which outlive a run.
void IndexQuietLines(QuietTables& quiet, const uint16_t* nextStored, const int32_t* forLine);

// Makes the entry of stored line `slot` from its decoded statement (after the
// in-store rewrite, with its arguments compiled); a split comparison's code
// goes into `pool`.
void MakeQuietEntry(QuietTables& quiet, CodePool& pool, int32_t slot, const Statement& st);

// Running. Runs lines from `line` (the general loop's line at the top of its
// loop) for as long as each one's entry is a kind this loop executes and the
// line it goes on at is a stored one. Returns the line the general loop goes
// on from, none of which is executed yet, so that the general loop checks
// the stop request and the budget for it and runs what this loop leaves to
// it, exactly as without this loop. The stop request (may be null) and the
// budget are checked before every line here too, and a line is executed
// completely or not at all: its expressions are computed before anything is
// written, and they change nothing. `lastExecuted` is set to the slot of the
// last line executed, if any was.
int32_t RunQuiet(QuietTables& quiet, const Instruction* pool, RunState& run,
                 const volatile std::sig_atomic_t* stopRequest, int32_t line, uint64_t& budget, int32_t& lastExecuted);

}  // namespace marigold
