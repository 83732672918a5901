// Expressions compiled once from a prepared statement and evaluated many times.
//
// The compiler is the grammar's parser (Grammar.h) with a back end that emits
// code where the evaluator's computes a value. The parser's path through a
// text never depends on the values computed, only on the characters, so the
// code computes for every state of the variables exactly what the evaluator
// would: the same grouping from the right, the same wrapping, the same
// division, the same digit conversion.
#pragma once

#include <cstddef>
#include <cstdint>

#include "CoreState.h"
#include "Grammar.h"
#include "RunCache.h"
#include "Threaded.h"

namespace marigold {

// Compiles the expression that starts at `text` into `out`, with constant
// parts folded. Returns false (and emits nothing that stays in use) when the
// code needs a deeper stack than CompiledStackDepth or the pool is full.
bool CompileExpression(const char* text, const CoreRules& rules, RunCache& cache, CompiledExpr& out);

int32_t RunCompiledCode(const Instruction* code, const int32_t* variables);

#if MARIGOLD_THREADED_DISPATCH
// The threaded machine's handlers, for RunCompiledCode and for loops that run
// code in their own function (no call per expression). The user declares
// `acc`, `top` (the stack's next free entry), `in`, `variables`, a label End
// for the end of the code, and MARIGOLD_NEXT, the dispatch of the next
// instruction through a table of MARIGOLD_MACHINE_LABELS.
#define MARIGOLD_MACHINE_BINARY_LABELS(name) \
    &&name##S, &&name##K, &&name##V, &&name##RK, &&name##RV, &&name##VK, &&name##VV,
#define MARIGOLD_MACHINE_LABELS \
    { &&End, &&LoadK, &&LoadV, &&Negate, MARIGOLD_BINARY_OPS(MARIGOLD_MACHINE_BINARY_LABELS) }
// The formatter reads the label before each handler as a bit-field.
// clang-format off
#define MARIGOLD_MACHINE_BINARY_HANDLERS(name)                     \
    name##S : acc = Apply(BinaryOp::name, *--top, acc);            \
    MARIGOLD_NEXT;                                                 \
    name##K : acc = Apply(BinaryOp::name, acc, in->Constant);      \
    MARIGOLD_NEXT;                                                 \
    name##V : acc = Apply(BinaryOp::name, acc, variables[in->Variable]); \
    MARIGOLD_NEXT;                                                 \
    name##RK : acc = Apply(BinaryOp::name, in->Constant, acc);     \
    MARIGOLD_NEXT;                                                 \
    name##RV : acc = Apply(BinaryOp::name, variables[in->Variable], acc); \
    MARIGOLD_NEXT;                                                 \
    name##VK : *top++ = acc;                                       \
    acc = Apply(BinaryOp::name, variables[in->Variable], in->Constant); \
    MARIGOLD_NEXT;                                                 \
    name##VV : *top++ = acc;                                       \
    acc = Apply(BinaryOp::name, variables[in->Variable], variables[static_cast<uint8_t>(in->Constant)]); \
    MARIGOLD_NEXT;
#define MARIGOLD_MACHINE_HANDLERS                                  \
LoadK:                                                             \
    *top++ = acc;                                                  \
    acc = in->Constant;                                            \
    MARIGOLD_NEXT;                                                 \
LoadV:                                                             \
    *top++ = acc;                                                  \
    acc = variables[in->Variable];                                 \
    MARIGOLD_NEXT;                                                 \
Negate:                                                            \
    acc = WrapSub(0, acc);                                         \
    MARIGOLD_NEXT;                                                 \
    MARIGOLD_BINARY_OPS(MARIGOLD_MACHINE_BINARY_HANDLERS)
// clang-format on
#endif

// Code of one or two instructions (no End) as a shape that needs no pool: a
// load alone, or a load and a K or V form. False for anything else.
bool FoldIntoShape(const Instruction* code, std::size_t count, CompiledExpr& out);

// Splits a compiled condition whose last operation is a comparison with a
// leaf on one side into that comparison's two sides, so that the two can be
// compared without computing 0 or 1 first. The side that is code is copied
// into the pool with its own End (or folded into a shape). False, with
// nothing of the pool kept, when the condition has no such form or the pool
// has no room.
bool SplitComparison(const CompiledExpr& condition, RunCache& cache, CompiledExpr& left, BinaryOp& op,
                     CompiledExpr& right);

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

// A compiled expression's value (never a Text one: that needs its statement).
inline int32_t EvalCompiled(const RunCache& cache, const CompiledExpr& expr, const int32_t* variables) {
    return EvalArgument(cache.Pool, expr, variables, [](int32_t) { return 0; });
}

}  // namespace marigold
