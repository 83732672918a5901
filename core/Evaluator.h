// The six-level expression evaluator over ExpressionCursor.
#pragma once

#include <cstdint>

#include "CoreState.h"
#include "Grammar.h"

namespace marigold {

// Evaluates the expression at ExpressionCursor (level 1 and every tighter
// one, Grammar.h) and leaves the cursor on the first character not read.
// The cursor must stand on the expression's first character inside a
// zero-terminated text.
int32_t EvalExpression(CoreState& core);

// The key code as signed decimal text, as "%d" writes it; the core formats it
// itself so that the handheld library needs no formatted-output routine.
void WriteDecimal(char (&out)[InputBufferSize], int32_t value);

}  // namespace marigold
