// The expression compiler and the machine that runs its code.
//
// The back end builds operands: a constant, a variable, or code already
// emitted whose value ends in the accumulator. Leaves are emitted only when
// an operator needs them, so most operators take one operand straight from
// their instruction. Code always starts with a load, which pushes whatever
// the accumulator held; so every piece of code leaves exactly one entry more
// on the stack, and an S-form operation finds its left operand on top.
#include "Compile.h"

namespace marigold {
namespace {

// The five forms of a binary operation follow each other in OpCode.
enum class Form : uint8_t { S, K, V, RK, RV };

constexpr OpCode CodeOf(BinaryOp op, Form form) {
    return static_cast<OpCode>(static_cast<unsigned>(OpCode::EqualS) + static_cast<unsigned>(op) * 5U +
                               static_cast<unsigned>(form));
}

static_assert(CodeOf(BinaryOp::Divide, Form::RV) == OpCode::DivideRV);
static_assert(CodeOf(BinaryOp::Add, Form::S) == OpCode::AddS);

enum class OperandKind : uint8_t { Constant, Variable, Code };

struct Operand {
    OperandKind Kind;
    int32_t Value;  // the constant, or the variable's index
};

class Compiler {
public:
    Compiler(const char* text, const CoreRules& rules, RunCache& cache)
        : Cursor(text), rules_(rules), cache_(cache), start_(cache.PoolUsed), used_(cache.PoolUsed) {}

    bool Compile(CompiledExpr& out) {
        const Operand result = ParseExpression(*this);
        if (failed_) return false;
        switch (result.Kind) {
        case OperandKind::Constant:
            out = CompiledExpr{ExprShape::Constant, 0, 0, 0, result.Value};
            return true;
        case OperandKind::Variable:
            out = CompiledExpr{ExprShape::Variable, static_cast<uint8_t>(result.Value), 0, 0, 0};
            return true;
        case OperandKind::Code:
            if (FoldIntoShape(out)) return true;  // nothing of the pool kept
            Emit(OpCode::End, 0, 0);
            if (failed_) return false;
            cache_.PoolUsed = used_;
            out = CompiledExpr{ExprShape::Code, 0, 0, 0, static_cast<int32_t>(start_)};
            return true;
        }
        return false;
    }

    // The back end's operations, called by the parser.
    using Value = Operand;

    const char* Cursor;

    static Operand Constant(int32_t value) { return Operand{OperandKind::Constant, value}; }
    static Operand Variable(unsigned char name) { return Operand{OperandKind::Variable, name}; }
    static Operand Code() { return Operand{OperandKind::Code, 0}; }
    int32_t ConvertDigits(const char* digits, const char** end) const { return rules_.ConvertDigits(digits, end); }

    Operand Negate(Operand inner) {
        if (inner.Kind == OperandKind::Constant) return Constant(WrapSub(0, inner.Value));
        Materialize(inner);
        Emit(OpCode::Negate, 0, 0);
        return Code();
    }

    // Both operands are emitted already (if they are code) in left-right order.
    Operand Combine(BinaryOp op, Operand left, Operand right) {
        if (left.Kind == OperandKind::Constant && right.Kind == OperandKind::Constant) {
            return Constant(Apply(op, left.Value, right.Value));
        }
        if (right.Kind != OperandKind::Code) {
            Materialize(left);
            EmitLeaf(op, right, Form::K, Form::V);
        } else if (left.Kind != OperandKind::Code) {
            EmitLeaf(op, left, Form::RK, Form::RV);
        } else {
            Emit(CodeOf(op, Form::S), 0, 0);
            --depth_;
        }
        return Code();
    }

private:
    // Code of two instructions - one operation on two leaves - becomes a
    // shape that needs no pool and no machine: a load and a K or V form.
    bool FoldIntoShape(CompiledExpr& out) const {
        if (failed_ || used_ - start_ != 2) return false;
        const Instruction& load = cache_.Pool[start_];
        const Instruction& op = cache_.Pool[start_ + 1];
        if (op.Code < OpCode::EqualS) return false;
        const unsigned index = static_cast<unsigned>(op.Code) - static_cast<unsigned>(OpCode::EqualS);
        const auto binary = static_cast<uint8_t>(index / 5U);
        const auto form = static_cast<Form>(index % 5U);
        if (load.Code == OpCode::LoadV && form == Form::K) {
            out = CompiledExpr{ExprShape::VariableConstant, load.Variable, 0, binary, op.Constant};
        } else if (load.Code == OpCode::LoadV && form == Form::V) {
            out = CompiledExpr{ExprShape::VariableVariable, load.Variable, op.Variable, binary, 0};
        } else if (load.Code == OpCode::LoadK && form == Form::V) {
            out = CompiledExpr{ExprShape::ConstantVariable, op.Variable, 0, binary, load.Constant};
        } else {
            return false;
        }
        return true;
    }

    void EmitLeaf(BinaryOp op, Operand leaf, Form constantForm, Form variableForm) {
        if (leaf.Kind == OperandKind::Constant) {
            Emit(CodeOf(op, constantForm), 0, leaf.Value);
        } else {
            Emit(CodeOf(op, variableForm), static_cast<uint8_t>(leaf.Value), 0);
        }
    }

    // Turns a leaf into code (a load); code stays as it is.
    void Materialize(Operand operand) {
        if (operand.Kind == OperandKind::Code) return;
        if (operand.Kind == OperandKind::Constant) {
            Emit(OpCode::LoadK, 0, operand.Value);
        } else {
            Emit(OpCode::LoadV, static_cast<uint8_t>(operand.Value), 0);
        }
        if (++depth_ > CompiledStackDepth) failed_ = true;
    }

    void Emit(OpCode code, uint8_t variable, int32_t constant) {
        if (used_ >= cache_.PoolCapacity) {
            failed_ = true;
            return;
        }
        cache_.Pool[used_++] = Instruction{code, variable, constant};
    }

    const CoreRules& rules_;
    RunCache& cache_;
    std::size_t start_;
    std::size_t used_;
    int32_t depth_ = 0;
    bool failed_ = false;
};

}  // namespace

bool CompileExpression(const char* text, const CoreRules& rules, RunCache& cache, CompiledExpr& out) {
    Compiler compiler(text, rules, cache);
    return compiler.Compile(out);
}

int32_t RunCompiledCode(const Instruction* code, const int32_t* variables) {
    int32_t stack[CompiledStackDepth + 1];
    int32_t* top = stack;  // next free entry
    int32_t acc = 0;
    for (const Instruction* in = code;; ++in) {
        switch (in->Code) {
        case OpCode::End:
            return acc;
        case OpCode::LoadK:
            *top++ = acc;
            acc = in->Constant;
            break;
        case OpCode::LoadV:
            *top++ = acc;
            acc = variables[in->Variable];
            break;
        case OpCode::Negate:
            acc = WrapSub(0, acc);
            break;
#define MARIGOLD_BINARY_CASES(name)                                             \
    case OpCode::name##S:                                                       \
        acc = Apply(BinaryOp::name, *--top, acc);                               \
        break;                                                                  \
    case OpCode::name##K:                                                       \
        acc = Apply(BinaryOp::name, acc, in->Constant);                         \
        break;                                                                  \
    case OpCode::name##V:                                                       \
        acc = Apply(BinaryOp::name, acc, variables[in->Variable]);              \
        break;                                                                  \
    case OpCode::name##RK:                                                      \
        acc = Apply(BinaryOp::name, in->Constant, acc);                         \
        break;                                                                  \
    case OpCode::name##RV:                                                      \
        acc = Apply(BinaryOp::name, variables[in->Variable], acc);              \
        break;
            MARIGOLD_BINARY_OPS(MARIGOLD_BINARY_CASES)
#undef MARIGOLD_BINARY_CASES
        }
    }
}

}  // namespace marigold
