// The expression compiler.
//
// The back end builds operands: a constant, a variable, or code already
// emitted whose value ends in the accumulator. Leaves are emitted only when
// an operator needs them, so most operators take one operand straight from
// their instruction, and an operation on a variable and a leaf loads the
// variable itself. Code always starts with a load (or such an operation),
// which pushes whatever the accumulator held; so every piece of code leaves exactly one entry more
// on the stack, and an S-form operation finds its left operand on top.
#include "Compile.h"

namespace marigold {
namespace {

// Code of one or two instructions (no End) as a shape that needs no pool: a
// load alone, or a load and a K or V form. False for anything else.
bool FoldCode(const Instruction* code, std::size_t count, CompiledExpr& out);

enum class OperandKind : uint8_t { Constant, Variable, Code };

struct Operand {
    OperandKind Kind;
    int32_t Value;  // the constant, the variable's index, or where the code starts in the pool
};

class Compiler {
public:
    Compiler(const char* text, const CoreRules& rules, CodePool& pool)
        : Cursor(text), rules_(rules), pool_(pool), start_(pool.Used), used_(pool.Used) {}

    bool Compile(CompiledExpr& out) {
        const Operand result = ParseExpression(*this);
        if (failed_) return false;
        switch (result.Kind) {
        case OperandKind::Constant: out = CompiledExpr{ExprShape::Constant, 0, 0, 0, result.Value}; return true;
        case OperandKind::Variable:
            out = CompiledExpr{ExprShape::Variable, static_cast<uint8_t>(result.Value), 0, 0, 0};
            return true;
        case OperandKind::Code:
            if (FoldIntoShape(out)) return true;  // nothing of the pool kept
            Emit(OpCode::End, 0, 0);
            if (failed_) return false;
            pool_.Used = used_;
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
    static Operand Code(std::size_t start) { return Operand{OperandKind::Code, static_cast<int32_t>(start)}; }
    int32_t ConvertDigits(const char* digits, const char** end) const { return rules_.ConvertDigits(digits, end); }

    Operand Negate(Operand inner) {
        if (inner.Kind == OperandKind::Constant) return Constant(WrapSub(0, inner.Value));
        const std::size_t start = Materialize(inner);
        Emit(OpCode::Negate, 0, 0);
        return Code(start);
    }

    // Both operands are emitted already (if they are code) in left-right order.
    Operand Combine(BinaryOp op, Operand left, Operand right) {
        if (left.Kind == OperandKind::Constant && right.Kind == OperandKind::Constant) {
            return Constant(Apply(op, left.Value, right.Value));
        }
        std::size_t start = used_;
        if (right.Kind != OperandKind::Code && left.Kind == OperandKind::Variable) {
            // The load of the left variable and the operation in one.
            const bool constant = right.Kind == OperandKind::Constant;
            Emit(CodeOf(op, constant ? BinaryForm::VK : BinaryForm::VV), static_cast<uint8_t>(left.Value), right.Value);
            if (++depth_ > CompiledStackDepth) failed_ = true;
        } else if (right.Kind != OperandKind::Code) {
            start = Materialize(left);
            EmitLeaf(op, right, BinaryForm::K, BinaryForm::V);
        } else if (left.Kind != OperandKind::Code) {
            start = static_cast<std::size_t>(right.Value);
            if (!FuseRemainder(op, left, start)) EmitLeaf(op, left, BinaryForm::RK, BinaryForm::RV);
        } else {
            start = static_cast<std::size_t>(left.Value);
            Emit(CodeOf(op, BinaryForm::S), 0, 0);
            --depth_;
        }
        return Code(start);
    }

private:
    // Code of one operation on two leaves becomes a shape that needs no pool
    // and no machine.
    bool FoldIntoShape(CompiledExpr& out) const {
        const std::size_t count = used_ - start_;
        if (failed_ || count < 1 || count > 2) return false;
        return FoldCode(pool_.Instructions + start_, count, out);
    }

    void EmitLeaf(BinaryOp op, Operand leaf, BinaryForm constantForm, BinaryForm variableForm) {
        if (leaf.Kind == OperandKind::Constant) {
            Emit(CodeOf(op, constantForm), 0, leaf.Value);
        } else {
            Emit(CodeOf(op, variableForm), static_cast<uint8_t>(leaf.Value), 0);
        }
    }

    // a-(a/b)*b, with a a variable and b a variable or a constant, is code
    // that `right` (starting at `start`) ends with two instructions: a/b in
    // the VV or VK form and *b in the V or K form. They become one Remainder
    // in the same form, which computes the same value (SafeRemainder).
    bool FuseRemainder(BinaryOp op, Operand left, std::size_t start) {
        if (op != BinaryOp::Subtract || left.Kind != OperandKind::Variable || failed_ || used_ - start != 2) {
            return false;
        }
        Instruction& divide = pool_.Instructions[start];
        const Instruction& multiply = pool_.Instructions[start + 1];
        if (divide.Variable != left.Value) return false;
        const bool byVariable = divide.Code == OpCode::DivideVV && multiply.Code == OpCode::MultiplyV &&
                                static_cast<uint8_t>(divide.Constant) == multiply.Variable;
        const bool byConstant = divide.Code == OpCode::DivideVK && multiply.Code == OpCode::MultiplyK &&
                                divide.Constant == multiply.Constant;
        if (!byVariable && !byConstant) return false;
        divide.Code = byVariable ? OpCode::RemainderVV : OpCode::RemainderVK;
        --used_;
        return true;
    }

    // Turns a leaf into code (a load); code stays as it is. Returns where the
    // code starts.
    std::size_t Materialize(Operand operand) {
        if (operand.Kind == OperandKind::Code) return static_cast<std::size_t>(operand.Value);
        const std::size_t start = used_;
        if (operand.Kind == OperandKind::Constant) {
            Emit(OpCode::LoadK, 0, operand.Value);
        } else {
            Emit(OpCode::LoadV, static_cast<uint8_t>(operand.Value), 0);
        }
        if (++depth_ > CompiledStackDepth) failed_ = true;
        return start;
    }

    void Emit(OpCode code, uint8_t variable, int32_t constant) {
        if (used_ >= pool_.Capacity) {
            failed_ = true;
            return;
        }
        pool_.Instructions[used_++] = Instruction{code, variable, constant};
    }

    const CoreRules& rules_;
    CodePool& pool_;
    std::size_t start_;
    std::size_t used_;
    int32_t depth_ = 0;
    bool failed_ = false;
};

CompiledExpr Leaf(const Instruction& in, BinaryForm form) {
    if (form == BinaryForm::K || form == BinaryForm::RK) return CompiledExpr{ExprShape::Constant, 0, 0, 0, in.Constant};
    return CompiledExpr{ExprShape::Variable, in.Variable, 0, 0, 0};
}

bool FoldCode(const Instruction* code, std::size_t count, CompiledExpr& out) {
    const Instruction& load = code[0];
    if (count == 1) {
        if (load.Code == OpCode::LoadK) {
            out = CompiledExpr{ExprShape::Constant, 0, 0, 0, load.Constant};
            return true;
        }
        if (load.Code == OpCode::LoadV) {
            out = CompiledExpr{ExprShape::Variable, load.Variable, 0, 0, 0};
            return true;
        }
        BinaryOp binary{};
        BinaryForm form{};
        if (!DecodeBinary(load.Code, binary, form)) return false;
        const auto opIndex = static_cast<uint8_t>(binary);
        if (form == BinaryForm::VK) {
            out = CompiledExpr{ExprShape::VariableConstant, load.Variable, 0, opIndex, load.Constant};
            return true;
        }
        if (form == BinaryForm::VV) {
            out = CompiledExpr{ExprShape::VariableVariable, load.Variable, static_cast<uint8_t>(load.Constant), opIndex,
                               0};
            return true;
        }
        return false;
    }
    BinaryOp binary{};
    BinaryForm form{};
    if (count != 2 || !DecodeBinary(code[1].Code, binary, form)) return false;
    const Instruction& op = code[1];
    const auto opIndex = static_cast<uint8_t>(binary);
    if (load.Code == OpCode::LoadV && form == BinaryForm::K) {
        out = CompiledExpr{ExprShape::VariableConstant, load.Variable, 0, opIndex, op.Constant};
    } else if (load.Code == OpCode::LoadV && form == BinaryForm::V) {
        out = CompiledExpr{ExprShape::VariableVariable, load.Variable, op.Variable, opIndex, 0};
    } else if (load.Code == OpCode::LoadK && form == BinaryForm::V) {
        out = CompiledExpr{ExprShape::ConstantVariable, op.Variable, 0, opIndex, load.Constant};
    } else {
        return false;
    }
    return true;
}

}  // namespace

bool SplitComparison(const CompiledExpr& condition, CodePool& pool, CompiledExpr& left, BinaryOp& op,
                     CompiledExpr& right) {
    const auto binary = static_cast<BinaryOp>(condition.Op);
    switch (condition.Shape) {
    case ExprShape::VariableConstant:
    case ExprShape::VariableVariable:
    case ExprShape::ConstantVariable: {
        if (!IsComparison(binary)) return false;
        const bool constantLeft = condition.Shape == ExprShape::ConstantVariable;
        left = constantLeft ? CompiledExpr{ExprShape::Constant, 0, 0, 0, condition.Value}
                            : CompiledExpr{ExprShape::Variable, condition.Variable, 0, 0, 0};
        if (condition.Shape == ExprShape::VariableConstant) {
            right = CompiledExpr{ExprShape::Constant, 0, 0, 0, condition.Value};
        } else {
            right = CompiledExpr{ExprShape::Variable,
                                 condition.Shape == ExprShape::VariableVariable ? condition.Right : condition.Variable,
                                 0, 0, 0};
        }
        op = binary;
        return true;
    }
    case ExprShape::Code: break;
    case ExprShape::Constant:
    case ExprShape::Variable:
    case ExprShape::Text: return false;
    }
    const Instruction* code = pool.Instructions + condition.Value;
    std::size_t length = 0;
    while (code[length].Code != OpCode::End) ++length;
    if (length < 2) return false;
    const Instruction& last = code[length - 1];
    BinaryForm form{};
    if (!DecodeBinary(last.Code, op, form) || !IsComparison(op)) return false;
    if (form != BinaryForm::K && form != BinaryForm::V && form != BinaryForm::RK && form != BinaryForm::RV)
        return false;
    // The other side: the code before the comparison, which leaves its value
    // in the accumulator.
    const std::size_t count = length - 1;
    CompiledExpr side{};
    if (!FoldCode(code, count, side)) {
        if (pool.Capacity - pool.Used < count + 1) return false;
        Instruction* copy = pool.Instructions + pool.Used;
        for (std::size_t k = 0; k < count; ++k) copy[k] = code[k];
        copy[count] = Instruction{OpCode::End, 0, 0};
        side = CompiledExpr{ExprShape::Code, 0, 0, 0, static_cast<int32_t>(pool.Used)};
        pool.Used += count + 1;
    }
    if (form == BinaryForm::K || form == BinaryForm::V) {
        left = side;
        right = Leaf(last, form);
    } else {
        left = Leaf(last, form);
        right = side;
    }
    return true;
}

bool CompileExpression(const char* text, const CoreRules& rules, CodePool& pool, CompiledExpr& out) {
    Compiler compiler(text, rules, pool);
    return compiler.Compile(out);
}

}  // namespace marigold
