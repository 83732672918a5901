// The six-level expression evaluator over ExpressionCursor.
#pragma once

#include <cstdint>

#include "CoreState.h"
#include "Grammar.h"

namespace marigold {

// Level 1 ("=", "#"), the only entry other parts call. The cursor must stand
// on the expression's first character inside a zero-terminated text.
int32_t EvalExpression(CoreState& core);
int32_t EvalLessGreater(CoreState& core);    // level 2: "<", ">"
int32_t EvalAtMostAtLeast(CoreState& core);  // level 3: "$", "!"
int32_t EvalSum(CoreState& core);            // level 4: "+", "-"
int32_t EvalProduct(CoreState& core);        // level 5: "*", "/"
int32_t EvalFactor(CoreState& core);         // level 6: "-", digits, "(", variables

}  // namespace marigold
