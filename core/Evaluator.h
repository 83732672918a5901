// The six-level expression evaluator over ExpressionCursor.
#pragma once

#include <cstdint>

#include "CoreState.h"

namespace marigold {

// Level 1 ("=", "#"), the only entry other parts call. The cursor must stand
// on the expression's first character inside a zero-terminated text.
int32_t EvalExpression(CoreState& core);
int32_t EvalLessGreater(CoreState& core);    // level 2: "<", ">"
int32_t EvalAtMostAtLeast(CoreState& core);  // level 3: "$", "!"
int32_t EvalSum(CoreState& core);            // level 4: "+", "-"
int32_t EvalProduct(CoreState& core);        // level 5: "*", "/"
int32_t EvalFactor(CoreState& core);         // level 6: "-", digits, "(", variables

// 32-bit arithmetic as the language defines it: wrapping, truncating
// division, and a defined result where C++ has none.
inline int32_t WrapAdd(int32_t a, int32_t b) {
    return static_cast<int32_t>(static_cast<uint32_t>(a) + static_cast<uint32_t>(b));
}
inline int32_t WrapSub(int32_t a, int32_t b) {
    return static_cast<int32_t>(static_cast<uint32_t>(a) - static_cast<uint32_t>(b));
}
inline int32_t WrapMul(int32_t a, int32_t b) {
    return static_cast<int32_t>(static_cast<uint32_t>(a) * static_cast<uint32_t>(b));
}
// x / 0 is 0; INT32_MIN / -1 wraps to INT32_MIN.
inline int32_t SafeDiv(int32_t a, int32_t b) {
    if (b == 0) return 0;
    if (b == -1) return WrapSub(0, a);
    return a / b;
}

}  // namespace marigold
