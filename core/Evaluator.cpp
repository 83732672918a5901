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

}  // namespace marigold
