// The native code compiler for x86-64 (CMake builds it where the target is
// x86-64; NativeNone.cpp stands in where there is no compiler).
//
// Code is written region by region: from an entry the run reaches that has
// no code yet, the consecutive entries this compiler handles, each entry's
// code followed by its step to the next. Every jump goes through the table of
// compiled entries (Entry, indexed by the quiet loop's index) unless its
// target is known when the code is written and already has code; an entry
// without code has the table's exit there, which hands the index back, so
// that the run compiles the region that starts at it and goes on.
//
// Registers while native code runs: rbx the variables (and the for limits
// and lines, at a fixed distance from them), r8..r11, rsi, rdi, r13 and (in
// a run without a budget) r12 the variables kept in registers
// (PinRegisters), ebp the gosub stack's entries in use, r12 the steps left
// in a run with a budget, r14 the context, r15 the stop request. What the
// quiet loop would return if the run left here (the slot of the last line
// executed and the "after" line, PackState) is the context's State, stored
// only where the run may leave without knowing it by itself: on the way
// into an entry that may decline, and on the way through the table.
#include "Native.h"

#include <algorithm>
#include <bitset>
#include <cstddef>
#include <cstdio>
#include <cstring>
#include <new>
#include <vector>

#include "Grammar.h"
#include "Limits.h"
#include "NativeDriver.h"
#include "NativeEntries.h"
#include "X64Assembler.h"

namespace marigold {

namespace {

// What the code reads and writes besides the variables, off r14.
struct NativeContext {
    RunTables Tables;
    uint64_t Left;
    uint32_t State;  // PackState: where the quiet loop goes on if the run leaves now
    int32_t GosubTop;
    uint32_t Resume;                  // the index the table's exit was reached for; NoIndex otherwise
    uint8_t Pinned[8];                // the variables in registers (PinRegisters); 0: none
    QuietHost* Io;                    // the run's, for the host kinds' calls (RunHostEntry)
    const uint8_t* Entry[SlotCount];  // by index: the entry's code, or the table's exit
};

// The slot of the last line executed in the high half (none: all ones), the
// line the general loop holds after it in the low half: both below 2^16, so
// that code sets the state with one store of a constant.
static_assert(SlotCount < 0xFFFF);
constexpr uint32_t NoneExecuted = 0xFFFF0000U;
constexpr uint32_t PackState(int32_t executedSlot, int32_t after) {
    return (static_cast<uint32_t>(executedSlot) << 16) | static_cast<uint32_t>(after);
}

constexpr std::size_t CodeSize = std::size_t{16} << 20;  // room for every entry of a full store, many times over

}  // namespace

struct NativeCode {
    CodeMemory Memory;
    uint8_t* Block;  // the whole reservation: this structure's pages, then code
    std::size_t BlockSize;
    uint8_t* Code;
    std::size_t Used;            // bytes of Code written
    std::size_t Fixed;           // bytes of the trampoline and the exits, kept across rebuilds
    bool Full;                   // no more room: what is left runs in the quiet loop
    CodeBook Book;               // the entries' code at Code + Offset
    bool Counted;                // the code counts lines against a budget
    const uint8_t* Enter;        // trampoline(context, code)
    const uint8_t* ExitAtIndex;  // the table's exit: ecx holds the index
    const uint8_t* Exit;         // leave with the state as it is
    // Where the for tables stand from the variables, in bytes: the code
    // reaches them off rbx (ForLimitOf), so that rsi and rdi can hold variables.
    int32_t ForLimitOffset;
    int32_t ForLineOffset;
    NativeContext Context;
};

namespace {

using namespace x64;

#define MARIGOLD_CONTEXT(field) static_cast<int32_t>(offsetof(NativeContext, field))
#define MARIGOLD_TABLE(field) static_cast<int32_t>(offsetof(NativeContext, Tables) + offsetof(RunTables, field))

// Variables kept in registers while native code runs: the places of the
// context's Pinned, loaded on the way in and stored on the way out. A
// variable's place is its register there, or its memory. The last, r12,
// holds the steps left in a run with a budget, and a variable only in a run
// without one.
constexpr Reg PinRegisters[] = {R8, R9, R10, R11, RSI, RDI, R13, R12};
constexpr std::size_t PinCount = sizeof PinRegisters / sizeof PinRegisters[0];
static_assert(sizeof(NativeContext::Pinned) == PinCount);
constexpr std::size_t PinCountCounted = PinCount - 1;  // r12 counts the steps

Operand VariablePlace(const uint8_t* pinned, uint8_t v) {
    for (std::size_t j = 0; j < PinCount && v != 0; ++j) {
        if (pinned[j] == v) return R(PinRegisters[j]);
    }
    return M(RBX, static_cast<int32_t>(v) * 4);
}

// The condition under which a comparison whose orders are `mask` holds
// (ComparisonOrders: bit 0 less, bit 1 equal, bit 2 greater).
bool OrdersCondition(uint8_t mask, Condition& c) {
    switch (mask & 7U) {
    case 0b001: c = Condition::Less; return true;
    case 0b010: c = Condition::Equal; return true;
    case 0b100: c = Condition::Greater; return true;
    case 0b011: c = Condition::LessOrEqual; return true;
    case 0b110: c = Condition::GreaterOrEqual; return true;
    case 0b101: c = Condition::NotEqual; return true;
    case 0b000:                // never
    case 0b111: return false;  // always
    }
    return false;
}

// The condition under which comparison `op` holds: its orders' (a
// comparison holds in some order and not in all).
Condition ComparisonCondition(BinaryOp op) {
    Condition c{};
    OrdersCondition(ComparisonOrders(op), c);
    return c;
}

// Expressions into eax, with ecx and edx as scratch and the machine stack
// for the code's operand stack. Nothing else is touched.
class ExpressionWriter {
public:
    ExpressionWriter(Assembler& a, const Instruction* pool, const uint8_t* pinned)
        : a_(a), pool_(pool), pinned_(pinned) {}

    Operand Variable(uint8_t v) const { return VariablePlace(pinned_, v); }

    // The variables some for loop counts with (by variable), whose
    // remainders by a constant take the processor's division (see Write).
    void Counters(const std::bitset<VariableCount>& counters) { counters_ = counters; }

    // Whether `expr` can be written (code whose stack use is as the compiler
    // promises); checked before a region is planned, so writing never fails.
    static bool CanWrite(const CompiledExpr& expr, const Instruction* pool) {
        if (expr.Shape == ExprShape::Text) return false;
        if (expr.Shape != ExprShape::Code) return true;
        if (pool == nullptr) return false;
        int depth = 0;
        for (const Instruction* in = pool + expr.Value;; ++in) {
            const DecodedInstruction d = Decode(in->Code);
            switch (d.Kind) {
            case InstructionKind::End: return depth == 1;
            case InstructionKind::LoadK:
            case InstructionKind::LoadV: ++depth; break;
            case InstructionKind::Negate:
                if (depth < 1) return false;
                break;
            case InstructionKind::Binary:
                switch (d.Form) {
                case BinaryForm::S:  // pops a pushed left operand
                    if (depth < 2) return false;
                    --depth;
                    break;
                case BinaryForm::VK:
                case BinaryForm::VV: ++depth; break;  // push
                case BinaryForm::K:
                case BinaryForm::V:
                case BinaryForm::RK:
                case BinaryForm::RV:
                    if (depth < 1) return false;
                    break;
                }
                break;
            }
            if (depth > CompiledStackDepth + 1) return false;
        }
    }

    void Write(const CompiledExpr& expr) {
        const auto op = static_cast<BinaryOp>(expr.Op);
        switch (expr.Shape) {
        case ExprShape::Constant: a_.MoveImm32(RAX, expr.Value); return;
        case ExprShape::Variable: a_.Load32(RAX, Variable(expr.Variable)); return;
        case ExprShape::VariableConstant:
            a_.Load32(RAX, Variable(expr.Variable));
            // A loop counter's remainder is seldom on the chain the loop
            // waits for (the counter steps on by itself), where the
            // division's fewer instructions measured faster than the
            // multiplier's shorter wait.
            if (op == BinaryOp::Remainder && counters_[expr.Variable] && IsMagicDivisor(expr.Value) &&
                expr.Value != INT32_MIN) {
                a_.MoveImm32(RCX, expr.Value);
                a_.SignExtendEaxIntoEdx();
                a_.DivideEdxEax(RCX);  // neither 0 nor -1: no fault
                a_.Move32(RAX, RDX);
                return;
            }
            ApplyConstant(op, expr.Value);
            return;
        case ExprShape::VariableVariable:
            a_.Load32(RAX, Variable(expr.Variable));
            if (ApplyOperand(op, Variable(expr.Right))) return;
            a_.Load32(RCX, Variable(expr.Right));
            ApplyRegister(op);
            return;
        case ExprShape::ConstantVariable:
            a_.MoveImm32(RAX, expr.Value);
            a_.Load32(RCX, Variable(expr.Variable));
            ApplyRegister(op);
            return;
        case ExprShape::Code: WriteCode(pool_ + expr.Value); return;
        case ExprShape::Text: return;  // never planned
        }
    }

    // eax = eax op ecx.
    void ApplyRegister(BinaryOp op) {
        switch (op) {
        case BinaryOp::Add: a_.Add32(R(RAX), RCX); return;
        case BinaryOp::Subtract: a_.Sub32(R(RAX), RCX); return;
        case BinaryOp::Multiply: a_.Multiply32(RAX, R(RCX)); return;
        case BinaryOp::Divide:
        case BinaryOp::Remainder: DivideByRegister(op == BinaryOp::Remainder); return;
        case BinaryOp::Equal:
        case BinaryOp::NotEqual:
        case BinaryOp::Less:
        case BinaryOp::Greater:
        case BinaryOp::AtMost:
        case BinaryOp::AtLeast:
            a_.Compare32(R(RAX), RCX);
            a_.SetToCondition(ComparisonCondition(op));
            return;
        }
    }

    // v := v + the rest, where v is in a register and the expression is
    // code whose last step adds v: the rest into eax, then one add into v's
    // register (which writes nothing before the value is complete). False,
    // having written nothing, for any other expression.
    bool WriteAccumulating(const CompiledExpr& expr, uint8_t v) {
        const Operand target = Variable(v);
        // Adds w into v's place (or takes it away), w read into eax first
        // when it is in memory (an instruction has one memory operand).
        auto apply = [&](BinaryOp op, uint8_t w) {
            Operand other = Variable(w);
            if (!other.IsRegister) {
                a_.Load32(RAX, other);
                other = R(RAX);
            }
            if (op == BinaryOp::Add) {
                a_.Add32(target, other.Base);
            } else {
                a_.Sub32(target, other.Base);
            }
        };
        if (expr.Shape == ExprShape::VariableVariable) {  // v + w, w + v, v - w
            const auto op = static_cast<BinaryOp>(expr.Op);
            const bool left = expr.Variable == v;
            if (op == BinaryOp::Add && (left || expr.Right == v)) {
                apply(BinaryOp::Add, left ? expr.Right : expr.Variable);
                return true;
            }
            if (op == BinaryOp::Subtract && left && expr.Right != v) {
                apply(BinaryOp::Subtract, expr.Right);
                return true;
            }
            return false;
        }
        if (expr.Shape != ExprShape::Code) return false;
        const Instruction* last = pool_ + expr.Value;
        while ((last + 1)->Code != OpCode::End) ++last;
        if (last == pool_ + expr.Value || last->Variable != v ||
            (last->Code != OpCode::AddV && last->Code != OpCode::AddRV)) {
            return false;
        }
        // The rest is w plus a constant, w in a register: the whole
        // assignment is one lea. (Not for a scaled w: such an lea takes two
        // cycles on some processors, and v's chain of additions would wait
        // on it; an lea into eax and an add keep that chain at one.)
        Affine rest;
        if (target.IsRegister && AffineOf(pool_ + expr.Value, last, rest) == last && !rest.HasIndex) {
            a_.Lea32(target.Base, MI(target.Base, rest.Base, 1, rest.Disp));
            return true;
        }
        WriteCode(pool_ + expr.Value, last);
        a_.Add32(target, RAX);
        return true;
    }

    // x * scale + disp, x a variable's register: what one lea computes.
    // With HasIndex it is [x + x * Scale + Disp]; without, x * Scale + Disp
    // with Scale 1 (a plain sum).
    struct Affine {
        Reg Base = RAX;
        bool HasIndex = false;
        Reg Index = RAX;
        uint8_t Scale = 1;
        int32_t Disp = 0;
    };

    // Reads a VK step on a variable in a register (x + k, x - k, x * k for
    // k 1, 2, 3, 5 or 9) and the constant additions and subtractions right
    // after it, up to `stop`, as one affine form. Returns the first
    // instruction not read (`in` itself when the form does not apply). The
    // arithmetic wraps as the language's does: lea is exact modulo 2^32.
    const Instruction* AffineOf(const Instruction* in, const Instruction* stop, Affine& form) const {
        BinaryOp op{};
        BinaryForm shape{};
        if (in == stop || !DecodeBinary(in->Code, op, shape) || shape != BinaryForm::VK) return in;
        const Operand x = Variable(in->Variable);
        if (!x.IsRegister) return in;
        const int32_t k = in->Constant;
        form = Affine{};
        form.Base = x.Base;
        if (op == BinaryOp::Add) {
            form.Disp = k;
        } else if (op == BinaryOp::Subtract) {
            form.Disp = WrapSub(0, k);
        } else if (op == BinaryOp::Multiply && (k == 2 || k == 3 || k == 5 || k == 9)) {
            form.HasIndex = true;
            form.Index = x.Base;
            form.Scale = static_cast<uint8_t>(k - 1);
        } else if (!(op == BinaryOp::Multiply && k == 1)) {
            return in;
        }
        ++in;
        for (; in != stop; ++in) {
            if (in->Code == OpCode::AddK) {
                form.Disp = WrapAdd(form.Disp, in->Constant);
            } else if (in->Code == OpCode::SubtractK) {
                form.Disp = WrapSub(form.Disp, in->Constant);
            } else {
                break;
            }
        }
        return in;
    }

    // eax = the register `r` op k in one instruction where there is one.
    bool LoadAndApplyConstant(BinaryOp op, Reg r, int32_t k) {
        switch (op) {
        case BinaryOp::Add: a_.Lea32(RAX, M(r, k)); return true;                   // lea eax, [r + k]
        case BinaryOp::Subtract: a_.Lea32(RAX, M(r, WrapSub(0, k))); return true;  // lea eax, [r - k]
        case BinaryOp::Multiply:
            if (k == 2) {
                a_.Lea32(RAX, MI(r, r, 1, 0));  // lea eax, [r + r]
            } else {
                a_.MultiplyImm32(RAX, R(r), k);
            }
            return true;
        case BinaryOp::Divide:
        case BinaryOp::Remainder:
        case BinaryOp::Equal:
        case BinaryOp::NotEqual:
        case BinaryOp::Less:
        case BinaryOp::Greater:
        case BinaryOp::AtMost:
        case BinaryOp::AtLeast: return false;
        }
        return false;
    }

    // eax = eax op `right` (a variable's place), where that takes one
    // instruction; false otherwise.
    bool ApplyOperand(BinaryOp op, const Operand& right) {
        switch (op) {
        case BinaryOp::Add: a_.Add32(RAX, right); return true;
        case BinaryOp::Subtract: a_.Sub32(RAX, right); return true;
        case BinaryOp::Multiply: a_.Multiply32(RAX, right); return true;
        case BinaryOp::Divide:
        case BinaryOp::Remainder: return false;
        case BinaryOp::Equal:
        case BinaryOp::NotEqual:
        case BinaryOp::Less:
        case BinaryOp::Greater:
        case BinaryOp::AtMost:
        case BinaryOp::AtLeast:
            a_.Compare32(RAX, right);
            a_.SetToCondition(ComparisonCondition(op));
            return true;
        }
        return false;
    }

    // The same with the operands the other way round: `right` op eax.
    bool ApplyOperandSwapped(BinaryOp op, const Operand& left) {
        if (op == BinaryOp::Add || op == BinaryOp::Multiply || op == BinaryOp::Equal || op == BinaryOp::NotEqual) {
            return ApplyOperand(op, left);
        }
        if (op == BinaryOp::Subtract) {  // left - eax
            a_.Negate32(RAX);
            a_.Add32(RAX, left);
            return true;
        }
        return false;
    }

    // eax = eax op k.
    void ApplyConstant(BinaryOp op, int32_t k) {
        switch (op) {
        case BinaryOp::Add: a_.AddImm32(R(RAX), k); return;
        case BinaryOp::Subtract: a_.SubImm32(R(RAX), k); return;
        case BinaryOp::Multiply:
            if (k == 2) {
                a_.Add32(R(RAX), RAX);
            } else {
                a_.MultiplyImm32(RAX, R(RAX), k);
            }
            return;
        case BinaryOp::Divide: DivideByConstant(k); return;
        case BinaryOp::Remainder: RemainderByConstant(k); return;
        case BinaryOp::Equal:
        case BinaryOp::NotEqual:
        case BinaryOp::Less:
        case BinaryOp::Greater:
        case BinaryOp::AtMost:
        case BinaryOp::AtLeast:
            a_.CompareImm32(R(RAX), k);
            a_.SetToCondition(ComparisonCondition(op));
            return;
        }
    }

private:
    // SafeDiv / SafeRemainder of eax by ecx.
    void DivideByRegister(bool remainder) {
        Label zero;
        Label minusOne;
        Label done;
        a_.Test32(RCX, RCX);
        a_.JumpIf(Condition::Equal, zero);
        a_.CompareImm32(R(RCX), -1);
        a_.JumpIf(Condition::Equal, minusOne);
        a_.SignExtendEaxIntoEdx();
        a_.DivideEdxEax(RCX);
        if (remainder) a_.Move32(RAX, RDX);
        a_.Jump(done);
        a_.Bind(minusOne);
        if (remainder) {
            a_.MoveImm32(RAX, 0);
        } else {
            a_.Negate32(RAX);
        }
        a_.Jump(done);
        a_.Bind(zero);
        if (!remainder) a_.MoveImm32(RAX, 0);  // x / 0 is 0; x rem 0 is x
        a_.Bind(done);
    }

    void DivideByConstant(int32_t k) {
        if (k == 0) {
            a_.MoveImm32(RAX, 0);
        } else if (k == -1) {
            a_.Negate32(RAX);
        } else if (k == 1) {
        } else if (k == INT32_MIN) {  // 1 for the most negative value itself, 0 for every other
            a_.CompareImm32(R(RAX), INT32_MIN);
            a_.SetToCondition(Condition::Equal);
        } else if (unsigned shift = 0; IsPow2Divisor(k, shift)) {
            // DividePow2: a negative dividend is biased by |k| - 1 first.
            a_.Move32(RDX, RAX);
            a_.ShiftRightArith32(RDX, 31);
            a_.AndImm32(R(RDX), static_cast<int32_t>((1U << shift) - 1U));
            a_.Add32(R(RAX), RDX);
            a_.ShiftRightArith32(RAX, static_cast<uint8_t>(shift));
            if (k < 0) a_.Negate32(RAX);
        } else {
            // DivideMagic: edx is the dividend's sign (0 or -1), which the
            // quotient sheds; with a negative divisor edx - quotient.
            a_.Move32(RDX, RAX);
            a_.ShiftRightArith32(RDX, 31);
            MagicQuotient(RAX, MagicOf(k));
            if (k < 0) {
                a_.Sub32(R(RDX), RAX);
                a_.Move32(RAX, RDX);
            } else {
                a_.Sub32(R(RAX), RDX);
            }
        }
    }

    void RemainderByConstant(int32_t k) {
        if (k == 0) return;  // x rem 0 is x
        if (k == -1 || k == 1) {
            a_.MoveImm32(RAX, 0);
        } else if (k == INT32_MIN) {  // 0 for the most negative value itself, the dividend for every other
            Label other;
            a_.CompareImm32(R(RAX), INT32_MIN);
            a_.JumpIf(Condition::NotEqual, other);
            a_.MoveImm32(RAX, 0);
            a_.Bind(other);
        } else if (unsigned shift = 0; IsPow2Divisor(k, shift)) {
            // RemainderPow2: the remainder takes the dividend's sign; bias, mask, unbias.
            const auto mask = static_cast<int32_t>((1U << shift) - 1U);
            a_.Move32(RDX, RAX);
            a_.ShiftRightArith32(RDX, 31);
            a_.AndImm32(R(RDX), mask);
            a_.Add32(R(RAX), RDX);
            a_.AndImm32(R(RAX), mask);
            a_.Sub32(R(RAX), RDX);
        } else {
            // RemainderMagic: the dividend less the quotient (in edx) times |k|.
            a_.SignExtend32To64(RDX, RAX);
            MagicProduct(RDX, MagicOf(k));
            a_.Move32(RCX, RAX);
            a_.ShiftRightArith32(RCX, 31);
            a_.Sub32(R(RDX), RCX);
            a_.MultiplyImm32(RDX, R(RDX), Magnitude(k));
            a_.Sub32(R(RAX), RDX);
        }
    }

    // r = floor(r * the multiplier / 2^Shift), r holding the dividend
    // sign-extended to 64 bits; ecx is free for a multiplier past imm32.
    void MagicProduct(Reg r, DivisorMagic magic) {
        if (magic.Multiplier <= static_cast<uint32_t>(INT32_MAX)) {
            a_.MultiplyImm64(r, r, static_cast<int32_t>(magic.Multiplier));
        } else {
            a_.MoveImm32(RCX, static_cast<int32_t>(magic.Multiplier));  // zero-extended: the multiplier as it is
            a_.Multiply64(r, RCX);
        }
        a_.ShiftRightArith64(r, magic.Shift);
    }
    // The same from r's 32-bit value.
    void MagicQuotient(Reg r, DivisorMagic magic) {
        a_.SignExtend32To64(r, r);
        MagicProduct(r, magic);
    }

    // The machine's instructions, with the accumulator in eax. The push of
    // the first load (of whatever the accumulator held) is never popped, so
    // it is left out.
    void WriteCode(const Instruction* in, const Instruction* stop = nullptr) {
        int depth = 0;
        auto push = [&] {
            if (depth > 0) a_.Push(RAX);
            ++depth;
        };
        for (; in != stop; ++in) {
            const DecodedInstruction d = Decode(in->Code);
            const BinaryOp op = d.Op;
            switch (d.Kind) {
            case InstructionKind::End: return;
            case InstructionKind::LoadK:
                push();
                a_.MoveImm32(RAX, in->Constant);
                continue;
            case InstructionKind::LoadV:
                push();
                a_.Load32(RAX, Variable(in->Variable));
                continue;
            case InstructionKind::Negate: a_.Negate32(RAX); continue;
            case InstructionKind::Binary: break;
            }
            switch (d.Form) {
            case BinaryForm::S:  // the left operand was pushed
                --depth;
                if (op == BinaryOp::Add || op == BinaryOp::Multiply) {
                    a_.Pop(RCX);
                    ApplyOperand(op, R(RCX));
                    break;
                }
                a_.Move32(RCX, RAX);
                a_.Pop(RAX);
                ApplyRegister(op);
                break;
            case BinaryForm::K: ApplyConstant(op, in->Constant); break;
            case BinaryForm::V:
                if (ApplyOperand(op, Variable(in->Variable))) break;
                a_.Load32(RCX, Variable(in->Variable));
                ApplyRegister(op);
                break;
            case BinaryForm::RK:
                a_.Move32(RCX, RAX);
                a_.MoveImm32(RAX, in->Constant);
                ApplyRegister(op);
                break;
            case BinaryForm::RV:
                if (ApplyOperandSwapped(op, Variable(in->Variable))) break;
                a_.Move32(RCX, RAX);
                a_.Load32(RAX, Variable(in->Variable));
                ApplyRegister(op);
                break;
            case BinaryForm::VK: {
                push();
                Affine form;
                const Instruction* after = AffineOf(in, stop, form);
                if (after != in && after != in + 1) {  // folded constants after it: one lea
                    a_.Lea32(RAX, form.HasIndex ? MI(form.Base, form.Index, form.Scale, form.Disp)
                                                : M(form.Base, form.Disp));
                    in = after - 1;
                    break;
                }
                if (Variable(in->Variable).IsRegister &&
                    LoadAndApplyConstant(op, Variable(in->Variable).Base, in->Constant)) {
                    break;
                }
                a_.Load32(RAX, Variable(in->Variable));
                ApplyConstant(op, in->Constant);
                break;
            }
            case BinaryForm::VV:
                push();
                a_.Load32(RAX, Variable(in->Variable));
                if (ApplyOperand(op, Variable(static_cast<uint8_t>(in->Constant)))) break;
                a_.Load32(RCX, Variable(static_cast<uint8_t>(in->Constant)));
                ApplyRegister(op);
                break;
            }
        }
    }

    Assembler& a_;
    const Instruction* pool_;
    const uint8_t* pinned_;
    std::bitset<VariableCount> counters_;
};

bool Compilable(const FastStatement& st, const Instruction* pool) {
    auto writable = [pool](const CompiledExpr& e) { return ExpressionWriter::CanWrite(e, pool); };
    switch (st.Kind) {
    case FastKind::Generic: return false;  // handed back: the general loop runs it
    case FastKind::Nothing:
    case FastKind::Goto:
    case FastKind::Gosub:
    case FastKind::Next:
    case FastKind::Return:
    case FastKind::PrintText:
    case FastKind::Input:
    case FastKind::Key: return true;
    case FastKind::AssignRandom:
    case FastKind::PrintNumber: return writable(st.A);
    case FastKind::AssignAdd:
    case FastKind::AssignAddGoto:
    case FastKind::AssignDividePow2:
    case FastKind::AssignDivideNegPow2:
    case FastKind::AssignRemainderPow2: return true;
    case FastKind::IfRemainderPow2K: return st.B.Shape == ExprShape::Constant;
    case FastKind::Assign:
    case FastKind::AssignCode:
    case FastKind::AssignSum:
    case FastKind::AssignMultiplyK:
    case FastKind::AssignDivideK:
    case FastKind::AssignRemainderK:
    case FastKind::GotoComputed:
    case FastKind::GosubComputed:
    case FastKind::If: return writable(st.A);
    case FastKind::For:
    case FastKind::IfComputed:
        MARIGOLD_COMPARE_KIND_CASES
        MARIGOLD_CONSTANT_COMPARE_KIND_CASES
        MARIGOLD_PAIR_KIND_CASES return writable(st.A) && writable(st.B);
    }
    return false;
}

// Writes the code of the entries from `first` to `end` that `writes` says,
// in one piece: one region, or all regions at once.
class RegionWriter {
public:
    RegionWriter(NativeCode& native, const QuietTables& quiet, const Instruction* pool, uint32_t first, uint32_t end,
                 std::vector<bool> writes)
        : native_(native),
          quiet_(quiet),
          a_(reinterpret_cast<uintptr_t>(native.Code + native.Used)),
          expr_(a_, pool, native.Context.Pinned),
          first_(first),
          end_(end),
          writes_(std::move(writes)),
          sentinel_(quiet.NextIndex[SentinelLine] != NoIndex),
          start_(end - first, 0),
          stop_(end - first, 0),
          entries_(end - first) {
        std::bitset<VariableCount> counters;
        for (uint32_t k = 0; k < EntryCount(quiet); ++k) {
            if (quiet.Fast[k].Kind == FastKind::For) counters.set(quiet.Fast[k].Variable);
        }
        expr_.Counters(counters);
    }

    const std::vector<uint8_t>& Write() {
        for (uint32_t k = first_; k < end_; ++k) {
            if (!writes_[k - first_]) continue;
            start_[k - first_] = a_.Here();
            a_.Bind(entries_[k - first_]);
            WriteEntry(k, quiet_.Fast[k]);
            stop_[k - first_] = a_.Here();
        }
        // The loops' second copies; writing them adds no loop (their
        // bodies hold no next).
        for (std::size_t l = 0; l < loops_.size(); ++l) WriteLoop(l);
        for (Stub& s : stubs_) {
            a_.Bind(s.Entry);
            if (s.AfterReturn) {
                StateFromGosub(s.Slot);
            } else {
                SetState(s.State);
            }
            a_.JumpTo(reinterpret_cast<uintptr_t>(native_.Exit));
        }
        return a_.Bytes();
    }

    bool Writes(uint32_t index) const { return writes_[index - first_]; }
    // The second copies of loops written (WriteLoop): by the index of
    // their next, where the copy starts and ends.
    struct LoopCopy {
        uint32_t Next;
        std::size_t Start;
        std::size_t End;
    };
    std::vector<LoopCopy> LoopCopies() const {
        std::vector<LoopCopy> copies;
        for (const Loop& loop : loops_) copies.push_back(LoopCopy{loop.Next, loop.Start, loop.End});
        return copies;
    }
    std::size_t StartOf(uint32_t index) const { return start_[index - first_]; }
    std::size_t EndOf(uint32_t index) const { return stop_[index - first_]; }

private:
    // Out-of-line code, after the region's entries, that the checks jump
    // to when the run is to leave: it sets the state and leaves.
    struct Stub {
        Label Entry;
        bool AfterReturn;  // the state is the line after the gosub just returned from, for slot Slot; else State
        uint32_t State;
        int32_t Slot;
    };
    static Stub Leaving(uint32_t state) { return Stub{{}, false, state, 0}; }
    static Stub LeavingAfterReturn(int32_t slot) { return Stub{{}, true, 0, slot}; }

    // How a line goes on to an entry known when the code is written: a
    // step on to the next line, or a jump (which looks for a stop request
    // when it goes back); and whether the code going on ends the entry's
    // code, so that the entry after it, written next, follows directly.
    enum class Way : uint8_t { Step, Jump };
    enum class Place : uint8_t { InsideEntry, EndOfEntry };

    // A loop from the entry after its for (Guess) to its next, written a
    // second time after the region's entries: the first copy's next tests
    // that the loop goes back to that for and jumps into the second copy,
    // whose next leaves the test out (it held on the way in, and nothing in
    // the body can change it) and goes back into the second copy.
    struct Loop {
        uint32_t Guess;
        uint32_t Next;
        Label Into;  // the second copy's start
        std::size_t Start = 0;
        std::size_t End = 0;
    };
    static constexpr uint32_t LongestLoopCopied = 64;  // entries of a body, so that code grows at most that much

    Operand Variable(uint8_t v) const { return expr_.Variable(v); }
    bool InRegion(uint32_t index) const { return index >= first_ && index < end_ && writes_[index - first_]; }
    bool Compiled(uint32_t index) const { return native_.Context.Entry[index] != native_.ExitAtIndex; }
    // Whether arriving at `index` needs the state current.
    bool NeedsState(uint32_t index) const {
        if (!InRegion(index) && !Compiled(index)) return true;  // through the table's exit
        const FastKind kind = quiet_.Fast[index].Kind;
        // A next declines only when there is no stored line after its for,
        // which the end's sentinel rules out.
        if (kind == FastKind::Next && sentinel_) return false;
        return MayDecline(kind);
    }

    // Keeps a stub that a jump goes to.
    void AddStub(Stub stub) {
        if (stub.Entry.Used()) stubs_.push_back(std::move(stub));
    }
    // Leaves with the state as it is.
    void DeclineIf(Condition cond) { a_.JumpIfTo(cond, reinterpret_cast<uintptr_t>(native_.Exit)); }

    // The context's State (what the quiet loop would return if the run left
    // here) = `state`.
    void SetState(uint32_t state) { a_.Store32Imm(M(R14, MARIGOLD_CONTEXT(State)), static_cast<int32_t>(state)); }
    // The flags of comparing the stop request with 0. (Its address stays in
    // a register: read through the context, it measured slower than the
    // variable that register would hold gains.)
    void CompareStop() { a_.CompareImm32(M(R15, 0), 0); }

    // The checks between a line and the next: count the line, and leave
    // through `leave` when the budget is spent or (before a jump) a stop is
    // requested. Without a budget the lines are not counted at all.
    void CheckJumps(Label& leave, Way way) {
        if (native_.Counted) {
            a_.Decrement64(R12);
            a_.JumpIf(Condition::Equal, leave);
        }
        if (way == Way::Jump) {
            CompareStop();
            a_.JumpIf(Condition::NotEqual, leave);
        }
    }

    // Where a jump to entry `index` of this region lands: in the loop copy
    // being written when the copy holds that entry (the copy is left only
    // for entries outside it), else at the entry's first copy.
    Label& EntryLabel(uint32_t index) {
        if (copying_ != nullptr && index >= copying_->Guess && index <= copying_->Next) {
            return copyEntries_[index - copying_->Guess];
        }
        return entries_[index - first_];
    }

    // Goes to entry `index` (known now) with the state current if it needs it.
    // `last`: this is the end of the entry's code, so that the next entry
    // follows directly.
    void JumpToIndex(uint32_t index, Place place) {
        if (InRegion(index)) {
            if (place == Place::EndOfEntry && index == current_ + 1) return;  // falls into it
            a_.Jump(EntryLabel(index));
        } else if (Compiled(index)) {
            a_.JumpTo(reinterpret_cast<uintptr_t>(native_.Context.Entry[index]));
        } else {
            a_.MoveImm32(RCX, static_cast<int32_t>(index));
            a_.JumpIndirect(MI(R14, RCX, 8, MARIGOLD_CONTEXT(Entry)));
        }
    }

    // The line `slot` is done; goes on to entry `index` (known now), the
    // general loop's line being `after` then.
    void GoTo(uint32_t index, int32_t slot, int32_t after, Way way, Place place) {
        const uint32_t state = PackState(slot, after);
        // A stop is looked for on every jump back (a jump forward cannot
        // make the run go on for ever).
        const Way checks = way == Way::Jump && index <= current_ ? Way::Jump : Way::Step;
        CheckAndJump(
            index, checks, Leaving(state), [&] { SetState(state); }, place);
    }
    // The line `slot` is done and goes on to the next one.
    void StepOn(uint32_t k, int32_t slot, Place place) { GoTo(k + 1, slot, slot + 1, Way::Step, place); }
    // The line `slot` is done and jumps to its constant target.
    void JumpToTarget(const FastStatement& st, Place place) {
        GoTo(st.Target, st.Line, st.TargetLine, Way::Jump, place);
    }

    // The checks, then on to `index` (known now), the state set by `setState` if
    // the entry needs it; `stub` leaves when a check fails. A stop check
    // right before a direct jump is one conditional jump to the target.
    template <typename SetState>
    void CheckAndJump(uint32_t index, Way checks, Stub stub, SetState&& setState, Place place) {
        const bool needs = NeedsState(index);
        if (checks == Way::Jump && !needs && (InRegion(index) || Compiled(index))) {
            CheckJumps(stub.Entry, Way::Step);
            CompareStop();
            if (InRegion(index)) {
                a_.JumpIf(Condition::Equal, EntryLabel(index));
            } else {
                a_.JumpIfTo(Condition::Equal, reinterpret_cast<uintptr_t>(native_.Context.Entry[index]));
            }
            a_.Jump(stub.Entry);
            AddStub(std::move(stub));
            return;
        }
        CheckJumps(stub.Entry, checks);
        AddStub(std::move(stub));
        if (needs) setState();
        JumpToIndex(index, place);
    }

    // The limit and the line of variable v's last for.
    Operand ForLimitOf(uint8_t v) const { return M(RBX, native_.ForLimitOffset + v * 4); }
    Operand ForLineOf(uint8_t v) const { return M(RBX, native_.ForLineOffset + v * 4); }

    // The state = slot in the high half, the for line of variable v plus one in the low.
    void ForLineState(uint8_t v, int32_t slot) {
        a_.Load32(RDX, ForLineOf(v));
        a_.AddImm32(R(RDX), static_cast<int32_t>(PackState(slot, 1)));
        a_.Store32(M(R14, MARIGOLD_CONTEXT(State)), RDX);
    }

    // Goes to the entry whose index is in ecx, with the state already current:
    // the checks, then through the table.
    void GoThroughTable() {
        if (native_.Counted) {
            a_.Decrement64(R12);
            DeclineIf(Condition::Equal);
        }
        CompareStop();
        DeclineIf(Condition::NotEqual);
        a_.JumpIndirect(MI(R14, RCX, 8, MARIGOLD_CONTEXT(Entry)));
    }

    // The state = slot in the high half, eax (a line) in the low. Keeps eax.
    void StateFromEax(int32_t slot) {
        a_.Lea32(RDX, M(RAX, static_cast<int32_t>(PackState(slot, 0))));
        a_.Store32(M(R14, MARIGOLD_CONTEXT(State)), RDX);
    }

    // The state = slot in the high half, in the low the line after the gosub
    // whose entry was just taken off the stack (at its top, ebp). Keeps ecx.
    void StateFromGosub(int32_t slot) {
        a_.Load64(RDX, M(R14, MARIGOLD_TABLE(GosubStack)));
        a_.Load32(RAX, MI(RDX, RBP, 4, 0));
        a_.AddImm32(R(RAX), 1);
        StateFromEax(slot);
    }

    // ecx = the landing index of the line in eax; declines when there is none.
    void Landing() {
        a_.Lea32(RCX, M(RAX, -1));  // lea ecx, [rax - 1]
        a_.CompareImm32(R(RCX), SentinelLine - 1);
        DeclineIf(Condition::Above);  // unsigned: below 1 or above the sentinel
        a_.Move32(RAX, RAX);          // the index below is 64 bits wide
        a_.Load64(RDX, M(R14, MARIGOLD_TABLE(NextIndex)));
        a_.LoadU16(RCX, MI(RDX, RAX, 2, 0));
        a_.CompareImm32(R(RCX), NoIndex);
        DeclineIf(Condition::Equal);
    }

    // Where a return at entry k most likely lands: after each gosub (up to
    // a few) of the nearest subroutine start at or above which it stands.
    std::vector<uint32_t> ReturnGuesses(uint32_t k) const {
        constexpr std::size_t Most = 4;
        const uint32_t count = EntryCount(quiet_);
        uint32_t start = 0;
        bool found = false;
        for (uint32_t g = 0; g < count; ++g) {
            const FastStatement& st = quiet_.Fast[g];
            if (st.Kind == FastKind::Gosub && st.Target <= k && (!found || st.Target > start)) {
                start = st.Target;
                found = true;
            }
        }
        std::vector<uint32_t> guesses;
        for (uint32_t g = 0; found && g < count && guesses.size() < Most; ++g) {
            if (quiet_.Fast[g].Kind == FastKind::Gosub && quiet_.Fast[g].Target == start) guesses.push_back(g + 1);
        }
        return guesses;
    }

    // Whether the loop from `guess` to its next at `next` gets a second
    // copy: its first entry and its next in this region, and no entry of
    // the region in its body that could change which for the next belongs
    // to (a for) or that is a next itself (whose own loop would be copied
    // again). Entries of the body outside the region are left for the
    // table, as from anywhere else.
    bool Copyable(uint32_t guess, uint32_t next) const {
        if (guess > next || next - guess > LongestLoopCopied || !InRegion(next) || !InRegion(guess)) return false;
        for (uint32_t j = guess; j < next; ++j) {
            const FastStatement& st = quiet_.Fast[j];
            if (InRegion(j) && (st.Kind == FastKind::Next || st.Kind == FastKind::For)) return false;
        }
        return true;
    }

    // The checks of a jump back to a loop's second copy: the budget, a stop
    // request, then the state if the copy's first entry needs it; then into the
    // copy, at `into`.
    void ChecksIntoLoop(uint32_t guess, uint32_t state, Label& into) {
        Stub stub = Leaving(state);
        CheckJumps(stub.Entry, Way::Step);
        CompareStop();
        if (NeedsState(guess)) {
            a_.JumpIf(Condition::NotEqual, stub.Entry);
            AddStub(std::move(stub));
            SetState(state);
            a_.Jump(into);
            return;
        }
        a_.JumpIf(Condition::Equal, into);
        a_.Jump(stub.Entry);
        AddStub(std::move(stub));
    }

    void WriteLoop(std::size_t l) {
        // Its own 64-byte line, so that a short loop is fetched at once.
        // The filler is never run: the code before it ends in a jump.
        while (a_.AddressOf(a_.Here()) % 64 != 0) a_.Filler();
        Loop& loop = loops_[l];
        loop.Start = a_.Here();
        a_.Bind(loop.Into);
        const uint32_t guess = loop.Guess;
        const uint32_t next = loop.Next;
        // The body: each entry falls into the next one's copy, and its
        // jumps within the loop stay in the copy.
        copying_ = &loop;
        copyEntries_ = std::vector<Label>(next - guess + 1);
        for (uint32_t j = guess; j < next; ++j) {
            if (!InRegion(j)) continue;  // an entry before it jumps there through the table
            a_.Bind(copyEntries_[j - guess]);
            WriteEntry(j, quiet_.Fast[j], true);
        }
        a_.Bind(copyEntries_[next - guess]);
        const FastStatement& st = quiet_.Fast[next];
        current_ = next;
        const uint8_t v = st.Variable;
        const int32_t forLine = quiet_.Fast[guess - 1].Line;
        const Operand place = Variable(v);
        if (place.IsRegister) {
            a_.AddImm32(place, 1);
            a_.Compare32(place.Base, ForLimitOf(v));
        } else {
            a_.Load32(RAX, place);
            a_.AddImm32(R(RAX), 1);
            a_.Store32(place, RAX);
            a_.Compare32(RAX, ForLimitOf(v));
        }
        Label done;
        a_.JumpIf(Condition::Greater, done);
        ChecksIntoLoop(guess, PackState(st.Line, forLine + 1), loop.Into);
        a_.Bind(done);
        StepOn(next, st.Line, Place::InsideEntry);
        copying_ = nullptr;
        loop.End = a_.Here();
    }

    // `copy`: the entry is written into a loop's second copy, which starts
    // no loop copy of its own.
    void WriteEntry(uint32_t k, const FastStatement& st, bool copy = false);
    void WriteComparison(const FastStatement& st);
    void WriteRandom(const FastStatement& st);
    void WriteHostCall(uint32_t k, const FastStatement& st);
    void JumpIfOrdersHold(const FastStatement& st);

    NativeCode& native_;
    const QuietTables& quiet_;
    Assembler a_;
    ExpressionWriter expr_;
    uint32_t first_;
    uint32_t end_;
    uint32_t current_ = 0;
    std::vector<bool> writes_;
    bool sentinel_;  // the end's sentinel is stored
    std::vector<std::size_t> start_;
    std::vector<std::size_t> stop_;
    std::vector<Label> entries_;  // by index from first_: the entry's code
    std::vector<Stub> stubs_;
    std::vector<Loop> loops_;
    const Loop* copying_ = nullptr;   // the loop whose copy is being written
    std::vector<Label> copyEntries_;  // by index from its Guess: the entries' code in the copy
};

void RegionWriter::WriteEntry(uint32_t k, const FastStatement& st, bool copy) {
    current_ = k;
    const int32_t slot = st.Line;
    const uint8_t v = st.Variable;
    auto step = [&] { StepOn(k, slot, Place::EndOfEntry); };
    auto jump = [&] { JumpToTarget(st, Place::InsideEntry); };
    switch (st.Kind) {
    case FastKind::Nothing: step(); return;
    case FastKind::Assign:
    case FastKind::AssignCode:
    case FastKind::AssignSum:
    case FastKind::AssignMultiplyK:
    case FastKind::AssignDivideK:
    case FastKind::AssignRemainderK:  // A is still the variable, the operation and the constant
        if (!expr_.WriteAccumulating(st.A, v)) {
            expr_.Write(st.A);
            a_.Store32(Variable(v), RAX);
        }
        step();
        return;
    case FastKind::AssignDividePow2:
    case FastKind::AssignDivideNegPow2:
    case FastKind::AssignRemainderPow2: {  // A.Value is the mask; the divisor's magnitude is 2^Shift
        const auto magnitude = static_cast<int32_t>(1U << st.Shift);
        a_.Load32(RAX, Variable(st.A.Variable));
        if (st.Kind == FastKind::AssignRemainderPow2) {
            expr_.ApplyConstant(BinaryOp::Remainder, magnitude);
        } else {
            expr_.ApplyConstant(BinaryOp::Divide, st.Kind == FastKind::AssignDividePow2 ? magnitude : -magnitude);
        }
        a_.Store32(Variable(v), RAX);
        step();
        return;
    }
    case FastKind::AssignAdd:
    case FastKind::AssignAddGoto:  // the goto after it has its own entry, which follows
        // A.Value is the addend, whichever of + and - was written
        if (st.A.Variable == v) {
            a_.AddImm32(Variable(v), st.A.Value);  // in its place
        } else {
            a_.Load32(RAX, Variable(st.A.Variable));
            a_.AddImm32(R(RAX), st.A.Value);
            a_.Store32(Variable(v), RAX);
        }
        step();
        return;
    case FastKind::For:
        expr_.Write(st.A);
        a_.Store32(Variable(v), RAX);  // before the limit, which may read it
        expr_.Write(st.B);
        a_.Store32(ForLimitOf(v), RAX);
        a_.Store32Imm(ForLineOf(v), slot);
        a_.Load64(RDX, M(R14, MARIGOLD_TABLE(ForFollow)));
        a_.Store16Imm(M(RDX, v * 2), static_cast<uint16_t>(k + 1));
        step();
        return;
    case FastKind::Next: {
        const Operand place = Variable(v);
        if (place.IsRegister) {
            a_.Lea32(RAX, M(place.Base, 1));  // lea eax, [reg + 1]
        } else {
            a_.Load32(RAX, place);
            a_.AddImm32(R(RAX), 1);
        }
        a_.Compare32(RAX, ForLimitOf(v));
        Label done;
        a_.JumpIf(Condition::Greater, done);
        // The loop goes back to where its for is, most likely the nearest
        // for of the same variable above: then a direct jump. Its line is
        // the variable's ForLine, whose landing is always its ForFollow, so
        // that one comparison tells where the jump lands and what line the
        // general loop would hold then.
        uint32_t guess = NoIndex;
        for (uint32_t f = k; f-- > 0;) {
            if (quiet_.Fast[f].Kind == FastKind::For && quiet_.Fast[f].Variable == v) {
                guess = f + 1;
                break;
            }
        }
        if (guess != NoIndex) {
            const int32_t forLine = quiet_.Fast[guess - 1].Line;
            const uint32_t state = PackState(slot, forLine + 1);
            Label other;
            a_.CompareImm32(ForLineOf(v), forLine);
            a_.JumpIf(Condition::NotEqual, other);
            a_.Store32(Variable(v), RAX);
            if (!copy && Copyable(guess, k)) {
                loops_.push_back(Loop{guess, k, {}});
                ChecksIntoLoop(guess, state, loops_.back().Into);
            } else {
                CheckAndJump(
                    guess, Way::Jump, Leaving(state), [&] { SetState(state); }, Place::InsideEntry);
            }
            a_.Bind(other);
        }
        a_.Load64(RDX, M(R14, MARIGOLD_TABLE(ForFollow)));
        a_.LoadU16(RCX, M(RDX, v * 2));
        a_.CompareImm32(R(RCX), NoIndex);
        DeclineIf(Condition::Equal);
        a_.Store32(Variable(v), RAX);
        ForLineState(v, slot);
        GoThroughTable();
        a_.Bind(done);
        a_.Store32(Variable(v), RAX);
        step();
        return;
    }
    case FastKind::Goto: jump(); return;
    case FastKind::GotoComputed:
        expr_.Write(st.A);
        Landing();
        StateFromEax(slot);
        GoThroughTable();
        return;
    case FastKind::Gosub:
        a_.CompareImm32(R(RBP), GosubDepth);
        DeclineIf(Condition::GreaterOrEqual);
        a_.Load64(RDX, M(R14, MARIGOLD_TABLE(GosubFollow)));
        a_.Store16Imm(MI(RDX, RBP, 2, 0), static_cast<uint16_t>(k + 1));
        a_.Load64(RDX, M(R14, MARIGOLD_TABLE(GosubStack)));
        a_.Store32Imm(MI(RDX, RBP, 4, 0), slot);
        a_.AddImm32(R(RBP), 1);
        JumpToTarget(st, Place::EndOfEntry);
        return;
    case FastKind::GosubComputed:
        a_.CompareImm32(R(RBP), GosubDepth);
        DeclineIf(Condition::GreaterOrEqual);
        expr_.Write(st.A);
        Landing();
        a_.Load64(RDX, M(R14, MARIGOLD_TABLE(GosubFollow)));
        a_.Store16Imm(MI(RDX, RBP, 2, 0), static_cast<uint16_t>(k + 1));
        a_.Load64(RDX, M(R14, MARIGOLD_TABLE(GosubStack)));
        a_.Store32Imm(MI(RDX, RBP, 4, 0), slot);
        a_.AddImm32(R(RBP), 1);
        StateFromEax(slot);
        GoThroughTable();
        return;
    case FastKind::Return: {
        a_.CompareImm32(R(RBP), 0);
        DeclineIf(Condition::LessOrEqual);
        a_.Load64(RDX, M(R14, MARIGOLD_TABLE(GosubFollow)));
        a_.LoadU16(RCX, MI(RDX, RBP, 2, -2));
        // Most likely back to a gosub of the subroutine this return ends:
        // then a direct jump. The line after the gosub's, which the general
        // loop would hold, is read only where it is needed.
        for (uint32_t guess : ReturnGuesses(k)) {
            Label other;
            a_.CompareImm32(R(RCX), static_cast<int32_t>(guess));
            a_.JumpIf(Condition::NotEqual, other);
            a_.SubImm32(R(RBP), 1);
            CheckAndJump(
                guess, Way::Jump, LeavingAfterReturn(slot), [&] { StateFromGosub(slot); }, Place::InsideEntry);
            a_.Bind(other);
        }
        a_.CompareImm32(R(RCX), NoIndex);
        DeclineIf(Condition::Equal);
        a_.SubImm32(R(RBP), 1);
        StateFromGosub(slot);
        GoThroughTable();
        return;
    }
    case FastKind::If: {
        expr_.Write(st.A);
        Label no;
        a_.Test32(RAX, RAX);
        a_.JumpIf(Condition::Equal, no);
        jump();
        a_.Bind(no);
        step();
        return;
    }
    case FastKind::IfRemainderPow2K: {  // A.Variable rem 2^Shift compared with B.Value by Op
        a_.Load32(RAX, Variable(st.A.Variable));
        expr_.ApplyConstant(BinaryOp::Remainder, static_cast<int32_t>(1U << st.Shift));
        a_.CompareImm32(R(RAX), st.B.Value);
        JumpIfOrdersHold(st);
        return;
    }
    case FastKind::IfComputed: {
        expr_.Write(st.A);
        Label no;
        a_.Test32(RAX, RAX);
        a_.JumpIf(Condition::Equal, no);
        expr_.Write(st.B);
        Landing();
        StateFromEax(slot);
        GoThroughTable();
        a_.Bind(no);
        step();
        return;
    }
    case FastKind::AssignRandom:
        WriteRandom(st);
        step();
        return;
    case FastKind::PrintNumber:
    case FastKind::PrintText:
    case FastKind::Input:
    case FastKind::Key: WriteHostCall(k, st); return;
    case FastKind::Generic:
        return;  // never written: not Compilable
        MARIGOLD_COMPARE_KIND_CASES
        MARIGOLD_CONSTANT_COMPARE_KIND_CASES
        MARIGOLD_PAIR_KIND_CASES WriteComparison(st);
        return;
    }
}

// Variable := RandomResult(RandomNext(), A), the generator's state stepped
// before A is computed (RandomNext and RandomResult in Random.h).
void RegionWriter::WriteRandom(const FastStatement& st) {
    a_.Load64(RDX, M(R14, MARIGOLD_TABLE(Random)));
    a_.MultiplyImm32(RAX, M(RDX, 0), 214013);
    a_.AddImm32(R(RAX), 2531011);
    a_.Store32(M(RDX, 0), RAX);
    expr_.Write(st.A);
    a_.Move32(RCX, RAX);
    a_.MoveImm32(RAX, 32767);
    expr_.ApplyRegister(BinaryOp::Divide);  // SafeDiv(32767, bound)
    a_.Move32(RCX, RAX);
    a_.Load64(RDX, M(R14, MARIGOLD_TABLE(Random)));
    a_.Load32(RAX, M(RDX, 0));
    a_.ShiftRightArith32(RAX, 16);
    a_.AndImm32(R(RAX), 0x7FFF);            // the draw
    expr_.ApplyRegister(BinaryOp::Divide);  // SafeDiv(draw, that)
    a_.AddImm32(R(RAX), 1);
    a_.Store32(Variable(st.Variable), RAX);
}

// A host kind, by the rule both writers keep (WriteHostEntry): RunHostEntry
// called as a function of the platform's convention, the variables in
// registers stored before and loaded after.
void RegionWriter::WriteHostCall(uint32_t k, const FastStatement& st) {
    struct Steps {
        RegionWriter& w;
        const uint8_t* pinned;
        void DeclineAtStopRequest() {
            w.CompareStop();
            w.DeclineIf(Condition::NotEqual);
        }
        void Compute(const CompiledExpr& a) { w.expr_.Write(a); }
        void StoreVariables() {
            for (std::size_t j = 0; j < PinCount; ++j) {
                if (pinned[j] != 0) w.a_.Store32(M(RBX, pinned[j] * 4), PinRegisters[j]);
            }
        }
        void CallHost(uint32_t index) {
            // Every other register the code keeps is the callee's to keep in
            // both conventions. At a line's start the stack is 8 off 16 (the
            // trampoline's return address and eight pushes), so 8 more (and
            // the 32 bytes one convention gives the callee) align it for the
            // call.
#ifdef _WIN32
            constexpr int32_t Frame = 40;
            constexpr Reg Args[4] = {RCX, RDX, R8, R9};
#else
            constexpr int32_t Frame = 8;
            constexpr Reg Args[4] = {RDI, RSI, RDX, RCX};
#endif
            Assembler& a = w.a_;
            a.SubImm64(RSP, Frame);
            a.Move32(Args[2], RAX);  // the value printed; unused by the others
            a.Move32(Args[3], RBP);  // the gosub stack's entries in use
            a.Load64(Args[0], M(R14, MARIGOLD_CONTEXT(Io)));
            a.MoveImm64(Args[1], reinterpret_cast<uintptr_t>(&w.quiet_.Fast[index]));
            void (*call)(QuietHost*, const FastStatement*, int32_t, int32_t) = RunHostEntry;
            uintptr_t address = 0;
            std::memcpy(&address, &call, sizeof address);
            a.MoveImm64(RAX, address);
            a.CallIndirect(R(RAX));
            a.AddImm64(RSP, Frame);
        }
        // The call keeps none of these registers: all are loaded again.
        void LoadVariables(bool, uint8_t) {
            for (std::size_t j = 0; j < PinCount; ++j) {
                if (pinned[j] != 0) w.a_.Load32(PinRegisters[j], M(RBX, pinned[j] * 4));
            }
        }
        void CountAndGoOn(uint32_t index) {
            const int32_t slot = w.quiet_.Fast[index].Line;
            const uint32_t state = PackState(slot, slot + 1);
            w.CheckAndJump(
                index + 1, Way::Jump, Leaving(state), [&] { w.SetState(state); }, Place::EndOfEntry);
        }
    };
    Steps steps{*this, native_.Context.Pinned};
    WriteHostEntry(steps, k, st);
}

// A compared with B, jumping when the orders in Op hold.
void RegionWriter::WriteComparison(const FastStatement& st) {
    if (st.A.Shape == ExprShape::Variable && st.B.Shape == ExprShape::Constant) {
        a_.CompareImm32(Variable(st.A.Variable), st.B.Value);  // in its place
    } else if (st.A.Shape == ExprShape::Variable && st.B.Shape == ExprShape::Variable &&
               (Variable(st.A.Variable).IsRegister || Variable(st.B.Variable).IsRegister)) {
        const Operand left = Variable(st.A.Variable);
        const Operand right = Variable(st.B.Variable);
        if (right.IsRegister) {
            a_.Compare32(left, right.Base);  // cmp left, right
        } else {
            a_.Compare32(left.Base, right);
        }
    } else if (st.B.Shape == ExprShape::Constant) {
        expr_.Write(st.A);
        a_.CompareImm32(R(RAX), st.B.Value);
    } else if (st.B.Shape == ExprShape::Variable) {
        expr_.Write(st.A);
        a_.Compare32(RAX, Variable(st.B.Variable));
    } else {
        expr_.Write(st.A);
        a_.Push(RAX);
        expr_.Write(st.B);
        a_.Move32(RCX, RAX);
        a_.Pop(RAX);
        a_.Compare32(R(RAX), RCX);
    }
    JumpIfOrdersHold(st);
}

// After a comparison of an if's two sides: on to its constant target when
// the orders in Op hold, else on to the next line.
void RegionWriter::JumpIfOrdersHold(const FastStatement& st) {
    const int32_t slot = st.Line;
    Condition holds{};
    if (OrdersCondition(st.Op, holds)) {
        Label no;
        a_.JumpIf(Opposite(holds), no);
        JumpToTarget(st, Place::InsideEntry);
        a_.Bind(no);
        StepOn(current_, slot, Place::EndOfEntry);
    } else if ((st.Op & 7U) == 7U) {  // always
        JumpToTarget(st, Place::EndOfEntry);
    } else {  // never
        StepOn(current_, slot, Place::EndOfEntry);
    }
}

using EnterCode = void (*)(NativeContext*, const uint8_t*);

// The trampoline into native code and the two ways out of it.
void WriteFixedCode(NativeCode& native) {
    Assembler a(reinterpret_cast<uintptr_t>(native.Code));
    for (Reg r : {RBX, RBP, RSI, RDI, R12, R13, R14, R15}) a.Push(r);
#ifdef _WIN32
    a.Move64(R14, RCX);
    a.Move64(RAX, RDX);
#else
    a.Move64(R14, RDI);
    a.Move64(RAX, RSI);
#endif
    a.Load64(RBX, M(R14, MARIGOLD_TABLE(Variables)));
    a.Load64(R12, M(R14, MARIGOLD_CONTEXT(Left)));
    a.Load32(RBP, M(R14, MARIGOLD_CONTEXT(GosubTop)));
    a.Load64(R15, M(R14, MARIGOLD_TABLE(Stop)));
    a.Move64(RDX, RAX);
    // A register without a variable holds variable 0's value, unused;
    // but r12 keeps the steps left when it holds none.
    for (std::size_t j = 0; j < PinCount; ++j) {
        a.LoadU8(RAX, M(R14, MARIGOLD_CONTEXT(Pinned) + static_cast<int32_t>(j)));
        Label none;
        if (PinRegisters[j] == R12) {
            a.Test32(RAX, RAX);
            a.JumpIf(Condition::Equal, none);
        }
        a.Load32(PinRegisters[j], MI(RBX, RAX, 4, 0));
        a.Bind(none);
    }
    a.JumpIndirect(R(RDX));
    const std::size_t exitAtIndex = a.Here();
    Label store;
    a.Store32(M(R14, MARIGOLD_CONTEXT(Resume)), RCX);
    a.Jump(store);
    const std::size_t exit = a.Here();
    a.Store32Imm(M(R14, MARIGOLD_CONTEXT(Resume)), NoIndex);
    a.Bind(store);
    a.Store64(M(R14, MARIGOLD_CONTEXT(Left)), R12);  // a variable's value in a run without a budget
    a.Store32(M(R14, MARIGOLD_CONTEXT(GosubTop)), RBP);
    // A register without a variable (0) is not stored: variable 0 is a
    // program's too (a for whose name is cut for its "to"), in memory.
    for (std::size_t j = 0; j < PinCount; ++j) {
        a.LoadU8(RAX, M(R14, MARIGOLD_CONTEXT(Pinned) + static_cast<int32_t>(j)));
        Label none;
        a.Test32(RAX, RAX);
        a.JumpIf(Condition::Equal, none);
        a.Store32(MI(RBX, RAX, 4, 0), PinRegisters[j]);
        a.Bind(none);
    }
    for (Reg r : {R15, R14, R13, R12, RDI, RSI, RBP, RBX}) a.Pop(r);
    a.Return();
    std::memcpy(native.Code, a.Bytes().data(), a.Bytes().size());
    native.Enter = native.Code;
    native.ExitAtIndex = native.Code + exitAtIndex;
    native.Exit = native.Code + exit;
    native.Fixed = (a.Bytes().size() + 15) & ~std::size_t{15};
}

// Forgets every region's code.
void Flush(NativeCode& native) {
    for (const uint8_t*& entry : native.Context.Entry) entry = native.ExitAtIndex;
    native.Book.Forget();
    native.Used = native.Fixed;
    native.Full = false;
}

void Reset(NativeCode& native) {
    Flush(native);
    native.Book.Rewrites = 0;
    std::memset(native.Context.Pinned, 0, sizeof native.Context.Pinned);
}

// Counts the uses of each variable in an argument.
void CountUses(const CompiledExpr& expr, const Instruction* pool, uint64_t* uses, uint64_t w) {
    switch (expr.Shape) {
    case ExprShape::Variable:
    case ExprShape::ConstantVariable: uses[expr.Variable] += w; return;
    case ExprShape::VariableConstant: uses[expr.Variable] += w; return;
    case ExprShape::VariableVariable:
        uses[expr.Variable] += w;
        uses[expr.Right] += w;
        return;
    case ExprShape::Code:
        for (const Instruction* in = pool + expr.Value; in->Code != OpCode::End; ++in) {
            const DecodedInstruction d = Decode(in->Code);
            if (d.Kind == InstructionKind::LoadV) {
                uses[in->Variable] += w;
            } else if (d.Kind == InstructionKind::Binary) {
                switch (d.Form) {
                case BinaryForm::VV: uses[static_cast<uint8_t>(in->Constant)] += w; [[fallthrough]];
                case BinaryForm::V:
                case BinaryForm::RV:
                case BinaryForm::VK: uses[in->Variable] += w; break;
                case BinaryForm::S:
                case BinaryForm::K:
                case BinaryForm::RK: break;
                }
            }
        }
        return;
    case ExprShape::Constant:
    case ExprShape::Text: return;
    }
}

// The variables to keep in registers: those the entries decoded so far use
// most (a loop's variable counting more), ties to the lower code.
void ChoosePins(const QuietTables& quiet, const Instruction* pool, uint32_t count, std::size_t most, uint8_t* chosen) {
    // How deep in loops each entry is: a loop runs from the entry a jump
    // back lands on (a next's for, a constant jump's target) to the last
    // entry that jumps back there, and the entries it spans are one loop
    // deeper.
    std::vector<uint32_t> last(count, NoIndex);
    for (uint32_t k = 0; k < count; ++k) {
        const FastStatement& st = quiet.Fast[k];
        uint32_t from = NoIndex;
        if (st.Kind == FastKind::Next) {
            for (uint32_t f = k; f-- > 0;) {
                if (quiet.Fast[f].Kind == FastKind::For && quiet.Fast[f].Variable == st.Variable) {
                    from = f;
                    break;
                }
            }
        } else if (st.Kind == FastKind::Goto || st.Kind == FastKind::If || IsComparisonKind(st.Kind)) {
            if (st.Target <= k) from = st.Target;
        }
        if (from != NoIndex) last[from] = k;
    }
    std::vector<int32_t> depth(count + 1, 0);
    for (uint32_t k = 0; k < count; ++k) {
        if (last[k] == NoIndex) continue;
        depth[k] += 1;
        depth[last[k] + 1] -= 1;
    }
    uint64_t uses[VariableCount] = {};
    int32_t level = 0;
    for (uint32_t k = 0; k < count; ++k) {
        const FastStatement& st = quiet.Fast[k];
        level += depth[k];
        // Each level counts eight times the one around it, up to six levels.
        const uint64_t w = uint64_t{1} << (3 * std::min(level, 6));
        if (st.Kind == FastKind::Generic || !Compilable(st, pool)) continue;
        switch (st.Kind) {
        case FastKind::For:
        case FastKind::Next:
            uses[st.Variable] += 4 * w;
            break;
            MARIGOLD_ASSIGN_KIND_CASES
        case FastKind::AssignRandom: uses[st.Variable] += w; break;
        case FastKind::Generic:
        case FastKind::Nothing:
        case FastKind::Goto:
        case FastKind::GotoComputed:
        case FastKind::Gosub:
        case FastKind::GosubComputed:
        case FastKind::Return:
        case FastKind::If:
        case FastKind::IfComputed:
        case FastKind::IfRemainderPow2K:
            MARIGOLD_HOST_KIND_CASES  // input and key store their variable to memory anyway
                MARIGOLD_COMPARE_KIND_CASES MARIGOLD_CONSTANT_COMPARE_KIND_CASES MARIGOLD_PAIR_KIND_CASES break;
        }
        if (st.Kind == FastKind::PrintText || st.Kind == FastKind::Input || st.Kind == FastKind::Key) continue;
        if (st.Kind == FastKind::AssignAdd || st.Kind == FastKind::AssignAddGoto || st.Kind == FastKind::AssignSum) {
            uses[st.A.Variable] += w;  // their A's shape is not the one they run
            if (st.Kind == FastKind::AssignSum) uses[st.A.Right] += w;
            continue;
        }
        CountUses(st.A, pool, uses, w);
        if (st.Kind == FastKind::For || st.Kind == FastKind::IfComputed || IsComparisonKind(st.Kind)) {
            CountUses(st.B, pool, uses, w);
        }
    }
    uses[0] = 0;  // 0 marks a register without a variable: variable 0 stays in memory
    for (std::size_t j = 0; j < most; ++j) {
        unsigned best = 0;
        for (std::size_t v = 1; v < VariableCount; ++v) {
            if (uses[v] > uses[best]) best = static_cast<unsigned>(v);
        }
        if (uses[best] == 0) break;
        chosen[j] = static_cast<uint8_t>(best);
        uses[best] = 0;
    }
}

// Writes the code of the entries `writes` says from `first` on and makes
// it executable; false when there is no room or the system refuses.
bool Place(NativeCode& native, const QuietTables& quiet, const Instruction* pool, uint32_t first,
           const std::vector<bool>& writes) {
    const auto end = static_cast<uint32_t>(first + writes.size());
    RegionWriter writer(native, quiet, pool, first, end, writes);
    const std::vector<uint8_t>& bytes = writer.Write();
    if (bytes.size() > CodeSize - native.Used) {
        native.Full = true;
        return false;
    }
    uint8_t* at = native.Code + native.Used;
    const auto pageStart = reinterpret_cast<uintptr_t>(at) & ~(uintptr_t{NativePageSize} - 1);
    const auto pageEnd =
        (reinterpret_cast<uintptr_t>(at) + bytes.size() + NativePageSize - 1) & ~(uintptr_t{NativePageSize} - 1);
    void* pages = reinterpret_cast<void*>(pageStart);
    const std::size_t size = pageEnd - pageStart;
    if (!native.Memory.Protect(pages, size, false)) {
        native.Full = true;
        return false;
    }
    std::memcpy(at, bytes.data(), bytes.size());
    if (!native.Memory.Protect(pages, size, true)) {
        native.Full = true;  // left writable, and never run
        return false;
    }
    for (uint32_t k = first; k < end; ++k) {
        if (!writer.Writes(k)) continue;
        native.Context.Entry[k] = at + writer.StartOf(k);
        native.Book.RecordEntry(quiet, k, static_cast<uint32_t>(native.Used + writer.StartOf(k)),
                                static_cast<uint32_t>(writer.EndOf(k) - writer.StartOf(k)));
    }
    for (const RegionWriter::LoopCopy& copy : writer.LoopCopies()) {
        native.Book.RecordLoop(copy.Next, static_cast<uint32_t>(native.Used + copy.Start),
                               static_cast<uint32_t>(copy.End - copy.Start));
    }
    const std::size_t used = (bytes.size() + 15) & ~std::size_t{15};
    native.Used += used;
    native.Book.RecordRegion(used);
    return true;
}

// The driver's back end for a run (NativeDriver.h): the table of compiled
// entries, regions placed in the code memory, and the trampoline into them.
struct X64Back {
    static constexpr uint32_t PayLines = 64;           // measured: bench/README.md, "Compiling only what pays"
    static constexpr uint32_t WholeLimit = SlotCount;  // every entry there is
    static constexpr uint32_t RegionLimit = 512;
    static constexpr bool RegionSkips = false;  // a region's entries are consecutive
    static constexpr uint32_t WeightUnit = 1;   // every line alike
    static constexpr uint32_t MostWeight = 1;

    NativeCode& native;
    const QuietTables& quiet;
    const Instruction* pool;
    EnterCode enter;

    bool Full() const { return native.Full; }
    bool Compilable(uint32_t index) const { return marigold::Compilable(quiet.Fast[index], pool); }
    static uint32_t Weight(uint32_t) { return 1; }
    bool HasCode(uint32_t index) const { return native.Context.Entry[index] != native.ExitAtIndex; }
    // Chooses the variables to keep in registers, too.
    void ForgetAll(uint32_t count) {
        Flush(native);
        std::memset(native.Context.Pinned, 0, sizeof native.Context.Pinned);
        ChoosePins(quiet, pool, count, native.Counted ? PinCountCounted : PinCount, native.Context.Pinned);
    }
    bool Place(uint32_t first, const std::vector<bool>& writes) {
        return marigold::Place(native, quiet, pool, first, writes);
    }
    uint32_t Enter(uint32_t index) {
        enter(&native.Context, native.Context.Entry[index]);
        return native.Context.Resume;  // left through the table's exit at an entry without code
    }
};

}  // namespace

bool NativeCodeBuilt() { return true; }

NativeCode* CreateNativeCode(const CodeMemory& memory) {
    if (memory.Reserve == nullptr || memory.Protect == nullptr || memory.Release == nullptr) return nullptr;
    const std::size_t header = (sizeof(NativeCode) + NativePageSize - 1) & ~(NativePageSize - 1);
    const std::size_t size = header + CodeSize;
    auto* block = static_cast<uint8_t*>(memory.Reserve(size));
    if (block == nullptr) return nullptr;
    auto* native = new (block) NativeCode{};
    native->Memory = memory;
    native->Block = block;
    native->BlockSize = size;
    native->Code = block + header;
    WriteFixedCode(*native);
    // The trampoline's page stays executable from now on, shared with the
    // first region's code.
    if (!memory.Protect(native->Code, NativePageSize, true)) {
        memory.Release(block, size);
        return nullptr;
    }
    Reset(*native);
    native->Book.PayLines = X64Back::PayLines;
    return native;
}

void ReleaseNativeCode(NativeCode* native) {
    if (native == nullptr) return;
    const CodeMemory memory = native->Memory;
    void* block = native->Block;
    const std::size_t size = native->BlockSize;
    native->~NativeCode();
    memory.Release(block, size);
}

int32_t RunNative(NativeCode& native, QuietTables& quiet, const Instruction* pool, RunState& run, QuietHost& io,
                  const volatile std::sig_atomic_t* stopRequest, int32_t line, bool counted, uint64_t& budget,
                  int32_t& lastExecuted, bool& quietToo, bool& sliced) {
    sliced = false;  // machine code has no slices
    uint32_t index = FirstEntry(quiet, native.Book, stopRequest, line, budget, quietToo);
    if (index == NoIndex) return line;
    // The for tables are reached at a fixed distance from the variables:
    // tables out of a displacement's reach run in the quiet loop, and a new
    // layout needs new code.
    const auto bytesFrom = [&](const int32_t* table, int64_t& offset) {
        offset = (reinterpret_cast<intptr_t>(table) - reinterpret_cast<intptr_t>(run.Variables));
        constexpr int64_t reach = INT32_MAX - static_cast<int64_t>(VariableCount) * 4;
        return offset >= -reach && offset <= reach;
    };
    int64_t forLimit = 0;
    int64_t forLine = 0;
    if (!bytesFrom(run.ForLimit, forLimit) || !bytesFrom(run.ForLine, forLine)) return line;
    if (forLimit != native.ForLimitOffset || forLine != native.ForLineOffset) {
        Reset(native);
        native.ForLimitOffset = static_cast<int32_t>(forLimit);
        native.ForLineOffset = static_cast<int32_t>(forLine);
    }
    if (counted != native.Counted) {
        // Code for the other kind of run: forgotten, and written afresh.
        Reset(native);
        native.Counted = counted;
    }
    NativeContext& c = native.Context;
    c.Tables = TablesOf(quiet, run, io, stopRequest);
    c.Io = &io;
    c.Left = budget;
    c.State = NoneExecuted | static_cast<uint32_t>(line);
    c.GosubTop = run.GosubTop;
    X64Back back{native, quiet, pool, nullptr};
    std::memcpy(&back.enter, &native.Enter, sizeof back.enter);
    RunEntries(back, native.Book, quiet, index, quietToo);
    if (counted) budget = c.Left;  // code without a budget counts nothing
    run.GosubTop = c.GosubTop;
    const uint32_t executed = c.State >> 16;
    if (executed != 0xFFFFU) lastExecuted = static_cast<int32_t>(executed);
    return static_cast<int32_t>(c.State & 0xFFFFU);
}

void DumpNativeCode(const NativeCode& native, const QuietTables& quiet, DumpWriter write, void* context) {
    auto bytesOf = [&native](uint32_t k) -> const uint8_t* {
        return native.Context.Entry[k] == native.ExitAtIndex ? nullptr : native.Code;
    };
    DumpEntries(native.Book, quiet, bytesOf, write, context);
}

NativeFigures NativeCodeFigures(const NativeCode& native) { return native.Book.Figures(); }

void ForgetNativeCode(NativeCode& native) {
    Reset(native);
    native.Book.ForgetHeat();
}

void SetNativePayLines(NativeCode& native, uint32_t lines) {
    native.Book.PayLines = lines;
    native.Book.FixedLines = 0;
}

void NoteQuietLines(NativeCode& native, const QuietTables& quiet, int32_t line, uint64_t lines) {
    marigold::NoteQuietLines(native.Book, quiet, line, lines);
}

const bool* NotWorthEntering(const NativeCode& native) { return native.Book.Short; }

}  // namespace marigold
