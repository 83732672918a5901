// Expressions compiled once from a prepared statement and evaluated many times.
//
// The compiler is the grammar's parser (Grammar.h) with a back end that emits
// code where the evaluator's computes a value. The parser's path through a
// text never depends on the values computed, only on the characters, so the
// code computes for every state of the variables exactly what the evaluator
// would: the same grouping from the right, the same wrapping, the same
// division, the same digit conversion.
#pragma once

#include "Code.h"
#include "CoreState.h"
#include "Grammar.h"

namespace marigold {

// Compiles the expression that starts at `text` into `out`, with constant
// parts folded, writing its code (if it needs any) into `pool`. Returns false
// (and keeps nothing of the pool) when the code needs a deeper stack than
// CompiledStackDepth or the pool is full.
bool CompileExpression(const char* text, const CoreRules& rules, CodePool& pool, CompiledExpr& out);

// Splits a compiled condition whose last operation is a comparison with a
// leaf on one side into that comparison's two sides, so that the two can be
// compared without computing 0 or 1 first. The side that is code is copied
// into the pool with its own End (or folded into a shape). False, with
// nothing of the pool kept, when the condition has no such form or the pool
// has no room.
bool SplitComparison(const CompiledExpr& condition, CodePool& pool, CompiledExpr& left, BinaryOp& op,
                     CompiledExpr& right);

}  // namespace marigold
