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

int32_t RunCompiledCode(const Instruction* code, const int32_t* variables);

inline int32_t EvalCompiled(const RunCache& cache, const CompiledExpr& expr, const int32_t* variables) {
    if (expr.Shape == ExprShape::Constant) return expr.Value;
    if (expr.Shape == ExprShape::Variable) return variables[expr.Variable];
    return RunCompiledCode(cache.Pool + expr.Value, variables);
}

}  // namespace marigold
