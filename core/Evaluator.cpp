// The evaluating back end of the grammar: computes while it parses, with no
// tokens, no tree and no allocation.
#include "Evaluator.h"

namespace marigold {
namespace {

class Evaluate {
public:
    using Value = int32_t;

    explicit Evaluate(const CoreState& core)
        : Cursor(core.ExpressionCursor), variables_(core.Run.Variables), convert_(core.Rules.ConvertDigits) {}

    const char* Cursor;

    static Value Constant(int32_t value) { return value; }
    Value Variable(unsigned char name) const { return variables_[name]; }
    static Value Negate(Value value) { return WrapSub(0, value); }
    static Value Combine(BinaryOp op, Value left, Value right) { return Apply(op, left, right); }
    int32_t ConvertDigits(const char* digits, const char** end) const { return convert_(digits, end); }

private:
    const int32_t* variables_;
    int32_t (*convert_)(const char*, const char**);
};

}  // namespace

int32_t EvalExpression(CoreState& core) {
    Evaluate backend(core);
    const int32_t value = ParseExpression(backend);
    core.ExpressionCursor = backend.Cursor;
    return value;
}

void WriteDecimal(char (&out)[InputBufferSize], int32_t value) {
    char digits[12];
    std::size_t count = 0;
    // The magnitude as unsigned, so that INT32_MIN needs no special case.
    uint32_t magnitude = value < 0 ? 0u - static_cast<uint32_t>(value) : static_cast<uint32_t>(value);
    do {
        digits[count++] = static_cast<char>('0' + magnitude % 10);
        magnitude /= 10;
    } while (magnitude != 0);
    std::size_t at = 0;
    if (value < 0) out[at++] = '-';
    while (count > 0) out[at++] = digits[--count];
    out[at] = '\0';
}

}  // namespace marigold
