// What a run may keep between executions of a line: the next stored line for
// every slot, and each executed line's statement decoded once.
//
// Everything here depends only on the stored texts. A run whose store has
// changed since the cache was built (its generation count differs) rebuilds
// the index and forgets every decoded statement before it executes anything. A line is
// decoded the first time it runs after that: through PrepareStatement, so the
// in-store rewrite of the comparison pairs happens exactly when it would
// without the cache.
//
// The memory is the front end's (see CoreTables::Cache); the core never
// allocates it, and a run never allocates at all.
#pragma once

#include <cstddef>
#include <cstdint>

#include "Limits.h"

namespace marigold {

// One instruction of a compiled expression. The machine keeps the value being
// computed in an accumulator; a load pushes the accumulator and replaces it.
// Binary operations come in five forms: S pops the left operand (the right is
// the accumulator), K and V take the right operand from the instruction (a
// constant or a variable), RK and RV take the left operand from it.
enum class OpCode : uint8_t {
    End,
    LoadK,
    LoadV,
    Negate,
#define MARIGOLD_BINARY_FORMS(name) name##S, name##K, name##V, name##RK, name##RV
    MARIGOLD_BINARY_FORMS(Equal),
    MARIGOLD_BINARY_FORMS(NotEqual),
    MARIGOLD_BINARY_FORMS(Less),
    MARIGOLD_BINARY_FORMS(Greater),
    MARIGOLD_BINARY_FORMS(AtMost),
    MARIGOLD_BINARY_FORMS(AtLeast),
    MARIGOLD_BINARY_FORMS(Add),
    MARIGOLD_BINARY_FORMS(Subtract),
    MARIGOLD_BINARY_FORMS(Multiply),
    MARIGOLD_BINARY_FORMS(Divide),
#undef MARIGOLD_BINARY_FORMS
};

struct Instruction {
    OpCode Code;
    uint8_t Variable;  // LoadV and the V, RV forms
    int32_t Constant;  // LoadK and the K, RK forms
};

// A compiled expression: a constant, a single variable, one operation on two
// leaves, or code in the pool.
enum class ExprShape : uint8_t { Constant, Variable, VariableConstant, VariableVariable, ConstantVariable, Code };

struct CompiledExpr {
    ExprShape Shape;
    uint8_t Variable;  // the variable (the left one where there are two)
    uint8_t Right;     // VariableVariable: the right variable
    uint8_t Op;        // the operation of the two-leaf shapes (a BinaryOp)
    int32_t Value;     // the constant; Code: offset of the first instruction in the pool
};

enum class CachedKind : uint8_t {
    Undecoded,     // not executed since the cache was last rebuilt
    Nothing,       // comments, rem, and every first character outside the table
    End,
    Assign,        // Variable := A
    AssignRandom,  // Variable := draw / (32767 / A) + 1
    For,           // Variable := A, limit B
    Next,          // Variable
    Goto,          // A
    Gosub,         // A
    Return,
    If,            // condition A, target B
    PrintNumber,   // A
    Sound,         // A
    Vibrate,       // A
    Wait,          // A
    Prepared,      // prepared and executed afresh every time (text print, input, key, oversized expressions)
};

struct CachedStatement {
    CachedKind Kind;
    uint8_t Variable;
    CompiledExpr A;
    CompiledExpr B;
};

// Deepest operand stack a compiled expression may need; deeper ones are
// left to the evaluator over the text.
constexpr int32_t CompiledStackDepth = 64;
// Instructions the pool holds; statements that do not fit are left to the
// evaluator over the text.
constexpr std::size_t InstructionPoolSize = 65536;

struct RunCache {
    uint64_t BuiltFor;                          // the store generation the contents belong to; 0: none
    uint16_t NextStored[SlotCount];             // first stored slot at or above n; SlotCount if none
    CachedStatement Statements[SlotCount];
    std::size_t PoolUsed;
    Instruction Pool[InstructionPoolSize];
};

}  // namespace marigold
