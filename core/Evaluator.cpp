// Recursive descent that computes while it parses: no tokens, no tree, no allocation.
//
// Each infix level evaluates its tighter level, then, if its own operator
// follows, calls itself for the right operand. That is why every chain groups
// from the right: 10-2-3 is 10-(2-3). Where the text ends, a factor is 0 and
// the cursor stays on the terminator, so nothing reads past the text.
#include "Evaluator.h"

namespace marigold {

int32_t EvalExpression(CoreState& core) {
    const int32_t left = EvalLessGreater(core);
    const char op = *core.ExpressionCursor;
    if (op == '=') {
        ++core.ExpressionCursor;
        return left == EvalExpression(core) ? 1 : 0;
    }
    if (op == '#') {
        ++core.ExpressionCursor;
        return left != EvalExpression(core) ? 1 : 0;
    }
    return left;
}

int32_t EvalLessGreater(CoreState& core) {
    const int32_t left = EvalAtMostAtLeast(core);
    const char op = *core.ExpressionCursor;
    if (op == '<') {
        ++core.ExpressionCursor;
        return left < EvalLessGreater(core) ? 1 : 0;
    }
    if (op == '>') {
        ++core.ExpressionCursor;
        return left > EvalLessGreater(core) ? 1 : 0;
    }
    return left;
}

int32_t EvalAtMostAtLeast(CoreState& core) {
    const int32_t left = EvalSum(core);
    const char op = *core.ExpressionCursor;
    if (op == '$') {
        ++core.ExpressionCursor;
        return left <= EvalAtMostAtLeast(core) ? 1 : 0;
    }
    if (op == '!') {
        ++core.ExpressionCursor;
        return left >= EvalAtMostAtLeast(core) ? 1 : 0;
    }
    return left;
}

int32_t EvalSum(CoreState& core) {
    const int32_t left = EvalProduct(core);
    const char op = *core.ExpressionCursor;
    if (op == '+') {
        ++core.ExpressionCursor;
        return WrapAdd(left, EvalSum(core));
    }
    if (op == '-') {
        ++core.ExpressionCursor;
        return WrapSub(left, EvalSum(core));
    }
    return left;
}

int32_t EvalProduct(CoreState& core) {
    const int32_t left = EvalFactor(core);
    const char op = *core.ExpressionCursor;
    if (op == '*') {
        ++core.ExpressionCursor;
        return WrapMul(left, EvalProduct(core));
    }
    if (op == '/') {
        ++core.ExpressionCursor;
        return SafeDiv(left, EvalProduct(core));
    }
    return left;
}

int32_t EvalFactor(CoreState& core) {
    const char*& cursor = core.ExpressionCursor;
    const auto c = static_cast<unsigned char>(*cursor);
    if (c == '-') {
        ++cursor;
        return WrapSub(0, EvalFactor(core));
    }
    if (c >= '0' && c <= '9') return core.Rules.ConvertDigits(cursor, &cursor);
    if (c == '\0') return 0;
    ++cursor;
    if (c == '(') {
        const int32_t inner = EvalExpression(core);
        if (*cursor != '\0') ++cursor;  // the closing character, whatever it is
        return inner;
    }
    return core.Run.Variables[c];
}

}  // namespace marigold
