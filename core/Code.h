// Compiled expressions: the arguments of decoded statements, the code the
// compiler writes for them, the pool that code lives in, and the machine that
// runs it.
//
// The compiler (Compile.h) writes into a CodePool; the run cache's decoded
// statements refer to code in it by offset; the run loops run it. This header
// knows none of them.
#pragma once

#include <cstddef>
#include <cstdint>

#include "Grammar.h"

namespace marigold {

// An argument: an expression compiled into a shape, or the text from which
// the evaluator computes it when the statement runs.
enum class ExprShape : uint8_t {
    Constant,
    Variable,
    VariableConstant,  // Variable Op Value
    VariableVariable,  // Variable Op Right
    ConstantVariable,  // Value Op Variable
    Code,              // code in the pool from offset Value
    Text,              // the expression in LineBuffer from offset Value
};

struct CompiledExpr {
    ExprShape Shape;
    uint8_t Variable;  // the variable (the left one where there are two)
    uint8_t Right;     // VariableVariable: the right variable
    uint8_t Op;        // the operation of the two-leaf shapes (a BinaryOp)
    int32_t Value;     // the constant; Code, Text: the offset
};

// One instruction of a compiled expression. The machine keeps the value being
// computed in an accumulator; a load pushes the accumulator and replaces it.
// Binary operations come in seven forms: S pops the left operand (the right is
// the accumulator), K and V take the right operand from the instruction (a
// constant or a variable), RK and RV take the left operand from it, and VK
// and VV are a load of variable Variable and a K or V form in one (VV's
// right variable is in Constant).
#define MARIGOLD_BINARY_FORMS(X, name) X(name##S) X(name##K) X(name##V) X(name##RK) X(name##RV) X(name##VK) X(name##VV)
#define MARIGOLD_OPCODE_NAME(code) code,
#define MARIGOLD_BINARY_OPCODE_NAMES(name) MARIGOLD_BINARY_FORMS(MARIGOLD_OPCODE_NAME, name)
enum class OpCode : uint8_t { End, LoadK, LoadV, Negate, MARIGOLD_BINARY_OPS(MARIGOLD_BINARY_OPCODE_NAMES) };
#undef MARIGOLD_BINARY_OPCODE_NAMES
#undef MARIGOLD_OPCODE_NAME

struct Instruction {
    OpCode Code;
    uint8_t Variable;  // LoadV and the V, RV, VK, VV forms
    int32_t Constant;  // LoadK and the K, RK, VK forms; VV: the right variable
};

// The seven forms of a binary operation, in their order within OpCode.
#define MARIGOLD_BINARY_FORM_NAME(form) form,
enum class BinaryForm : uint8_t { MARIGOLD_BINARY_FORMS(MARIGOLD_BINARY_FORM_NAME, ) };
#undef MARIGOLD_BINARY_FORM_NAME
#define MARIGOLD_COUNT_ONE(form) +1
constexpr unsigned BinaryFormCount = 0 MARIGOLD_BINARY_FORMS(MARIGOLD_COUNT_ONE, );
#undef MARIGOLD_COUNT_ONE

// The instruction of operation `op` in form `form`.
constexpr OpCode CodeOf(BinaryOp op, BinaryForm form) {
    return static_cast<OpCode>(static_cast<unsigned>(OpCode::EqualS) + static_cast<unsigned>(op) * BinaryFormCount +
                               static_cast<unsigned>(form));
}

// What an instruction does, as the code that reads compiled expressions
// (the compilers to machine code and to WebAssembly) switches over it: one
// of the instructions without an operation, or a binary operation `Op` in
// form `Form`.
enum class InstructionKind : uint8_t { End, LoadK, LoadV, Negate, Binary };
struct DecodedInstruction {
    InstructionKind Kind;
    BinaryOp Op;      // Binary: the operation
    BinaryForm Form;  // and its form
};

constexpr DecodedInstruction Decode(OpCode code) {
    if (code < OpCode::EqualS) return DecodedInstruction{static_cast<InstructionKind>(code), BinaryOp{}, BinaryForm{}};
    const unsigned index = static_cast<unsigned>(code) - static_cast<unsigned>(OpCode::EqualS);
    return DecodedInstruction{InstructionKind::Binary, static_cast<BinaryOp>(index / BinaryFormCount),
                              static_cast<BinaryForm>(index % BinaryFormCount)};
}

// The operation and form of a binary instruction; false for the others.
constexpr bool DecodeBinary(OpCode code, BinaryOp& op, BinaryForm& form) {
    const DecodedInstruction decoded = Decode(code);
    op = decoded.Op;
    form = decoded.Form;
    return decoded.Kind == InstructionKind::Binary;
}

static_assert(CodeOf(BinaryOp::Divide, BinaryForm::VV) == OpCode::DivideVV);
static_assert(CodeOf(BinaryOp::Add, BinaryForm::S) == OpCode::AddS);
static_assert(Decode(OpCode::Negate).Kind == InstructionKind::Negate &&
              Decode(OpCode::LoadV).Kind == InstructionKind::LoadV);
static_assert(Decode(OpCode::RemainderRK).Op == BinaryOp::Remainder &&
              Decode(OpCode::RemainderRK).Form == BinaryForm::RK);

// Deepest operand stack a compiled expression may need; deeper ones are
// left to the evaluator over the text.
constexpr int32_t CompiledStackDepth = 64;

// Where compiled code lives: a block of the rules' heap, sized when the run
// cache is rebuilt and returned to the heap by ClearProgram.
struct CodePool {
    Instruction* Instructions;  // null: none yet
    std::size_t Capacity;       // instructions the block holds
    std::size_t Used;
};

// Runs the code at `code` (it ends in End) and returns its value.
int32_t RunCompiledCode(const Instruction* code, const int32_t* variables);

// The machine's handlers, written once for every way of dispatching them.
// The function that holds them declares `acc`, `top` (the stack's next free
// entry), `in` (the instruction being run) and `variables`, and defines
// MARIGOLD_OP_CASE(code), which opens the handler of an OpCode, and
// MARIGOLD_OP_BREAK, which ends one and goes on to the next instruction.
// End has no handler here: each machine finishes its own way.
#define MARIGOLD_MACHINE_BINARY_HANDLERS(name)                                                               \
    MARIGOLD_OP_CASE(name##S) {                                                                              \
        acc = Apply(BinaryOp::name, *--top, acc);                                                            \
        MARIGOLD_OP_BREAK;                                                                                   \
    }                                                                                                        \
    MARIGOLD_OP_CASE(name##K) {                                                                              \
        acc = Apply(BinaryOp::name, acc, in->Constant);                                                      \
        MARIGOLD_OP_BREAK;                                                                                   \
    }                                                                                                        \
    MARIGOLD_OP_CASE(name##V) {                                                                              \
        acc = Apply(BinaryOp::name, acc, variables[in->Variable]);                                           \
        MARIGOLD_OP_BREAK;                                                                                   \
    }                                                                                                        \
    MARIGOLD_OP_CASE(name##RK) {                                                                             \
        acc = Apply(BinaryOp::name, in->Constant, acc);                                                      \
        MARIGOLD_OP_BREAK;                                                                                   \
    }                                                                                                        \
    MARIGOLD_OP_CASE(name##RV) {                                                                             \
        acc = Apply(BinaryOp::name, variables[in->Variable], acc);                                           \
        MARIGOLD_OP_BREAK;                                                                                   \
    }                                                                                                        \
    MARIGOLD_OP_CASE(name##VK) {                                                                             \
        *top++ = acc;                                                                                        \
        acc = Apply(BinaryOp::name, variables[in->Variable], in->Constant);                                  \
        MARIGOLD_OP_BREAK;                                                                                   \
    }                                                                                                        \
    MARIGOLD_OP_CASE(name##VV) {                                                                             \
        *top++ = acc;                                                                                        \
        acc = Apply(BinaryOp::name, variables[in->Variable], variables[static_cast<uint8_t>(in->Constant)]); \
        MARIGOLD_OP_BREAK;                                                                                   \
    }
#define MARIGOLD_MACHINE_HANDLERS      \
    MARIGOLD_OP_CASE(LoadK) {          \
        *top++ = acc;                  \
        acc = in->Constant;            \
        MARIGOLD_OP_BREAK;             \
    }                                  \
    MARIGOLD_OP_CASE(LoadV) {          \
        *top++ = acc;                  \
        acc = variables[in->Variable]; \
        MARIGOLD_OP_BREAK;             \
    }                                  \
    MARIGOLD_OP_CASE(Negate) {         \
        acc = WrapSub(0, acc);         \
        MARIGOLD_OP_BREAK;             \
    }                                  \
    MARIGOLD_BINARY_OPS(MARIGOLD_MACHINE_BINARY_HANDLERS)

// For threaded dispatch (Threaded.h): the handlers' labels (OpLoadK, OpAddS,
// ...) in OpCode order, as the initialiser of a table of label addresses.
#define MARIGOLD_MACHINE_LABEL(code) &&Op##code,
#define MARIGOLD_MACHINE_BINARY_LABELS(name) MARIGOLD_BINARY_FORMS(MARIGOLD_MACHINE_LABEL, name)
#define MARIGOLD_MACHINE_LABELS \
    { &&OpEnd, &&OpLoadK, &&OpLoadV, &&OpNegate, MARIGOLD_BINARY_OPS(MARIGOLD_MACHINE_BINARY_LABELS) }

// Evaluates an argument of a decoded statement: compiled shapes here, code
// from `pool`, and a Text argument through `text(offset)`.
template <typename EvalText>
inline int32_t EvalArgument(const Instruction* pool, const CompiledExpr& expr, const int32_t* variables,
                            EvalText&& text) {
    // The three operation shapes share one copy of the operation switch.
    int32_t left = 0;
    int32_t right = 0;
    switch (expr.Shape) {
    case ExprShape::Constant: return expr.Value;
    case ExprShape::Variable: return variables[expr.Variable];
    case ExprShape::VariableConstant:
        left = variables[expr.Variable];
        right = expr.Value;
        break;
    case ExprShape::VariableVariable:
        left = variables[expr.Variable];
        right = variables[expr.Right];
        break;
    case ExprShape::ConstantVariable:
        left = expr.Value;
        right = variables[expr.Variable];
        break;
    case ExprShape::Code: return RunCompiledCode(pool + expr.Value, variables);
    case ExprShape::Text: return text(expr.Value);
    }
    return Apply(static_cast<BinaryOp>(expr.Op), left, right);
}

}  // namespace marigold
