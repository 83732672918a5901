// What a run may keep between executions of a line: the next stored line for
// every slot, and each executed line's statement decoded once.
//
// Everything here depends only on the stored texts. A run whose store has
// changed since the cache was built (its generation count differs) rebuilds
// the index and forgets every decoded statement before it executes anything.
// A line is decoded the first time it runs after that: through
// PrepareStatement and DecodeStatement, as every line of a run without the
// cache, so the in-store rewrite of the comparison pairs happens exactly when
// it would without it. Its arguments are then compiled; a statement that
// still reads LineBuffer (text print, or an argument that did not compile) is
// prepared and decoded afresh every time it runs, as without the cache.
//
// The cache itself is the front end's memory (see CoreTables::Cache). The
// pool of compiled code comes from the rules' heap: a rebuild sizes it for
// every line of the store to fit (see ReserveInstructions), so every line
// that can be compiled is, however long the program; ClearProgram releases
// it. A run allocates nothing after the rebuild.
#pragma once

#include <cstddef>
#include <cstdint>

#include "CoreState.h"
#include "Grammar.h"
#include "Limits.h"
#include "Statement.h"

namespace marigold {

// One instruction of a compiled expression. The machine keeps the value being
// computed in an accumulator; a load pushes the accumulator and replaces it.
// Binary operations come in seven forms: S pops the left operand (the right is
// the accumulator), K and V take the right operand from the instruction (a
// constant or a variable), RK and RV take the left operand from it, and VK
// and VV are a load of variable Variable and a K or V form in one (VV's
// right variable is in Constant).
enum class OpCode : uint8_t {
    End,
    LoadK,
    LoadV,
    Negate,
#define MARIGOLD_BINARY_FORMS(name) name##S, name##K, name##V, name##RK, name##RV, name##VK, name##VV,
    MARIGOLD_BINARY_OPS(MARIGOLD_BINARY_FORMS)
#undef MARIGOLD_BINARY_FORMS
};

struct Instruction {
    OpCode Code;
    uint8_t Variable;  // LoadV and the V, RV, VK, VV forms
    int32_t Constant;  // LoadK and the K, RK, VK forms; VV: the right variable
};

// Deepest operand stack a compiled expression may need; deeper ones are
// left to the evaluator over the text.
constexpr int32_t CompiledStackDepth = 64;

// A decoded statement as the quiet host's loop runs it (RunLoop.cpp): the
// kinds it executes by itself, specialised by argument shape, kept in the
// order of the lines, with constant jump targets found in advance. Everything
// else (host operations, rnd, end, text arguments, jumps to lines that are
// out of range or not followed by a stored line, and any line whose
// successor is not a stored line) is Generic: the general loop runs it.
enum class FastKind : uint8_t {
    Generic,
    Nothing,
    Assign,         // Variable := A
    AssignCode,     // Variable := code at A.Value
    AssignAdd,      // Variable := variable A.Variable + A.Value
    AssignSum,      // Variable := variable A.Variable + variable A.Right
    For,            // Variable := A, limit B
    Next,           // Variable
    Goto,           // Target
    GotoComputed,   // A
    Gosub,          // Target
    GosubComputed,  // A
    Return,
    If,          // condition A, Target
    IfComputed,  // condition A, target B
    IfCompare,   // A compared with B, Target; Op: the orders for which it holds
    IfCompareK,  // the same with B a constant
    IfCompareV,  // the same with B a variable
    // IfCompareK and IfCompareV with A code, run by the loop's own copy of
    // the machine.
    IfCodeCompareK,
    IfCodeCompareV,
// IfCompareK and IfCompareV with A an operation on two variables
// (A.Variable and A.Right), a kind for each operation so that it is
// computed without a switch: IfPairEqualK, IfPairEqualV, IfPairNotEqualK,
// and so on in BinaryOp order (see PairKind).
#define MARIGOLD_PAIR_KINDS(name) IfPair##name##K, IfPair##name##V,
    MARIGOLD_BINARY_OPS(MARIGOLD_PAIR_KINDS)
#undef MARIGOLD_PAIR_KINDS
};

// The IfPair kind for `op`, compared with a constant or with a variable.
constexpr FastKind PairKind(BinaryOp op, bool withVariable) {
    return static_cast<FastKind>(static_cast<unsigned>(FastKind::IfPairEqualK) + 2 * static_cast<unsigned>(op) +
                                 (withVariable ? 1U : 0U));
}
static_assert(PairKind(BinaryOp::Remainder, true) == FastKind::IfPairRemainderV);

// The quiet loop's statements are kept in the order of the stored lines,
// one entry for each, so that the line after a line is the next entry: the
// loop steps on with an add, not with a load it would have to wait for.
// An entry's place in this order is its index (RunCache::NextIndex).
constexpr uint16_t NoIndex = SlotCount;  // no entry: the general loop takes over

// 32 bytes, so that finding an index's entry is a shift.
struct alignas(32) FastStatement {
    FastKind Kind;
    uint8_t Variable;
    uint8_t Op;           // IfCompare: the orders for which it holds (bit 0 less, 1 equal, 2 greater)
    uint16_t Line;        // the slot of the line
    uint16_t Target;      // the index a constant jump lands on
    uint16_t TargetLine;  // the constant jump's target itself
    CompiledExpr A;
    CompiledExpr B;
};

struct RunCache {
    uint64_t BuiltFor;                // the store generation the contents belong to; 0: none
    uint16_t NextStored[SlotCount];   // first stored slot at or above n; SlotCount if none
    uint16_t NextIndex[SlotCount];    // the index of that slot's entry in Fast; NoIndex if none
    Statement Statements[SlotCount];  // by slot; Undecoded until the line runs
    FastStatement Fast[SlotCount];    // by index; Generic until the line runs
    // Where the loops go back to, found when the for runs or the gosub is
    // made rather than at every next and return: the index of the first
    // stored line after each variable's ForLine, and after each pending
    // gosub's line (NoIndex: none, the general loop takes over).
    uint16_t ForFollow[VariableCount];
    uint16_t GosubFollow[GosubDepth];
    Instruction* Pool;         // from the rules' heap; null: none yet
    std::size_t PoolCapacity;  // instructions Pool holds
    std::size_t PoolUsed;
};

// Most instructions the compiled arguments of one stored text can need.
// Every instruction but an argument's End stands for a character of the
// argument (a load for a constant's or variable's characters, an operation
// for its operator, a negation for its "-"); the prepared statement is no
// longer than the stored text, and a statement's two arguments may read the
// same characters.
std::size_t InstructionBound(const char* stored);

// Makes the pool hold at least `count` instructions. Growing forgets the
// compiled code (a rebuild has none yet). When the heap refuses, the pool
// stays as it was and returns false: statements that do not fit are then
// left to the evaluator over the text, as deep expressions are.
bool ReserveInstructions(CoreState& core, std::size_t count);

// Returns the pool to the heap (ClearProgram does this).
void ReleaseInstructions(CoreState& core);

// Rebuilds the cache when the store has changed since it was built.
void RefreshRunCache(CoreState& core);

// The index a jump to line `target` goes on at (it lands on target - 1 and
// steps on), or NoIndex when the general loop must make the jump: a target
// out of range, 0 (which ends the run) or one with no stored line after it.
inline uint16_t LandingIndex(const uint16_t* nextIndex, int32_t target) {
    if (target < 1 || target > SentinelLine) return NoIndex;
    return nextIndex[target];
}

// Where a next or a return whose for or gosub was on `line` goes on: the
// landing of a jump to the line after it.
inline uint16_t FollowOf(const RunCache& cache, int32_t line) {
    return LandingIndex(cache.NextIndex, WrapAdd(line, 1));
}

// The quiet loop's entry for stored line `slot`.
inline const FastStatement& FastOf(const RunCache& cache, int32_t slot) { return cache.Fast[cache.NextIndex[slot]]; }

// Prepares and decodes stored line `slot` into LineBuffer and the cache, with
// its arguments compiled where they can be.
void DecodeIntoCache(CoreState& core, int32_t slot);

}  // namespace marigold
