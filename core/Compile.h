// Expressions compiled once from a prepared statement and evaluated many times.
//
// The compiler is the evaluator's six levels walking the same text with the
// same cursor moves; where the evaluator computes a value it emits code. The
// evaluator's path through a text never depends on the values it computes,
// only on the characters, so the code computes for every state of the
// variables exactly what the evaluator would: the same grouping from the
// right, the same wrapping, the same division, the same digit conversion.
#pragma once

#include <cstdint>

#include "CoreState.h"
#include "Evaluator.h"
#include "RunCache.h"

namespace marigold {

// Compiles the expression that starts at `text` into `out`, with constant
// parts folded. Returns false (and emits nothing that stays in use) when the
// code needs a deeper stack than CompiledStackDepth or the pool is full.
bool CompileExpression(const char* text, const CoreRules& rules, RunCache& cache, CompiledExpr& out);

// The infix operations, in the order of their forms in OpCode.
enum class BinaryOp : uint8_t { Equal, NotEqual, Less, Greater, AtMost, AtLeast, Add, Subtract, Multiply, Divide };

constexpr int32_t Apply(BinaryOp op, int32_t left, int32_t right) {
    switch (op) {
    case BinaryOp::Equal: return left == right ? 1 : 0;
    case BinaryOp::NotEqual: return left != right ? 1 : 0;
    case BinaryOp::Less: return left < right ? 1 : 0;
    case BinaryOp::Greater: return left > right ? 1 : 0;
    case BinaryOp::AtMost: return left <= right ? 1 : 0;
    case BinaryOp::AtLeast: return left >= right ? 1 : 0;
    case BinaryOp::Add: return WrapAdd(left, right);
    case BinaryOp::Subtract: return WrapSub(left, right);
    case BinaryOp::Multiply: return WrapMul(left, right);
    case BinaryOp::Divide: return SafeDiv(left, right);
    }
    return 0;
}

int32_t RunCompiledCode(const Instruction* code, const int32_t* variables);

inline int32_t EvalCompiled(const RunCache& cache, const CompiledExpr& expr, const int32_t* variables) {
    switch (expr.Shape) {
    case ExprShape::Constant:
        return expr.Value;
    case ExprShape::Variable:
        return variables[expr.Variable];
    case ExprShape::VariableConstant:
        return Apply(static_cast<BinaryOp>(expr.Op), variables[expr.Variable], expr.Value);
    case ExprShape::VariableVariable:
        return Apply(static_cast<BinaryOp>(expr.Op), variables[expr.Variable], variables[expr.Right]);
    case ExprShape::ConstantVariable:
        return Apply(static_cast<BinaryOp>(expr.Op), expr.Value, variables[expr.Variable]);
    case ExprShape::Code:
        break;
    }
    return RunCompiledCode(cache.Pool + expr.Value, variables);
}

}  // namespace marigold
