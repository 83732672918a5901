// An x86-64 assembler of the instructions the native code compiler
// (Native.cpp) writes, each by its name, into a buffer that will sit at a
// known address. No other file writes an opcode byte.
//
// Every jump takes a 32-bit displacement, whether it goes to an address known
// now or to a Label bound later, so that code does not change length as its
// targets are found. Its encodings are checked against an independent
// assembler's, instruction by instruction (tests/X64AssemblerTest.cpp).
#pragma once

#include <cstddef>
#include <cstdint>
#include <initializer_list>
#include <vector>

namespace marigold::x64 {

enum Reg : uint8_t { RAX, RCX, RDX, RBX, RSP, RBP, RSI, RDI, R8, R9, R10, R11, R12, R13, R14, R15 };

// The conditions of jcc and setcc, in their encoding's order: each one's
// opposite differs in the lowest bit (Opposite).
enum class Condition : uint8_t {
    Overflow,
    NoOverflow,
    Below,  // unsigned
    AboveOrEqual,
    Equal,
    NotEqual,
    BelowOrEqual,
    Above,
    Sign,
    NoSign,
    Parity,
    NoParity,
    Less,  // signed
    GreaterOrEqual,
    LessOrEqual,
    Greater,
};

constexpr Condition Opposite(Condition c) { return static_cast<Condition>(static_cast<uint8_t>(c) ^ 1U); }

// A register, or a memory operand [Base + Index * Scale + Disp].
struct Operand {
    bool IsRegister;
    Reg Base;
    bool HasIndex;
    Reg Index;
    uint8_t Scale;  // 1, 2, 4 or 8
    int32_t Disp;
};
constexpr Operand R(Reg r) { return Operand{true, r, false, RAX, 1, 0}; }
constexpr Operand M(Reg base, int32_t disp) { return Operand{false, base, false, RAX, 1, disp}; }
constexpr Operand MI(Reg base, Reg index, uint8_t scale, int32_t disp) {
    return Operand{false, base, true, index, scale, disp};
}

// A place in the code that jumps go to. Jumps written before it is bound
// are patched when it is; jumps written after go straight to it.
class Label {
public:
    bool Bound() const { return position_ != Unbound; }
    // Whether any jump goes to it (bound or not).
    bool Used() const { return used_; }
    std::size_t Position() const { return position_; }

private:
    friend class Assembler;
    static constexpr std::size_t Unbound = SIZE_MAX;
    std::vector<std::size_t> pending_;  // the displacements to patch
    std::size_t position_ = Unbound;
    bool used_ = false;
};

class Assembler {
public:
    explicit Assembler(uintptr_t origin) : origin_(origin) {}

    const std::vector<uint8_t>& Bytes() const { return bytes_; }
    std::size_t Here() const { return bytes_.size(); }
    uintptr_t AddressOf(std::size_t position) const { return origin_ + position; }

    // Moves. The 32-bit forms zero the register's upper half.
    void Load32(Reg r, const Operand& m);           // mov r32, r/m32
    void Store32(const Operand& m, Reg r);          // mov r/m32, r32
    void Load64(Reg r, const Operand& m);           // mov r64, r/m64
    void Store64(const Operand& m, Reg r);          // mov r/m64, r64
    void LoadU8(Reg r, const Operand& m);           // movzx r32, byte r/m8
    void LoadU16(Reg r, const Operand& m);          // movzx r32, word r/m16
    void Move32(Reg to, Reg from);                  // mov to32, from32
    void Move64(Reg to, Reg from);                  // mov to64, from64
    void MoveImm32(Reg r, int32_t v);               // mov r32, imm32; xor r32, r32 for 0
    void MoveImm64(Reg r, uint64_t v);              // mov r64, imm64
    void Store32Imm(const Operand& m, int32_t v);   // mov dword r/m32, imm32
    void Store16Imm(const Operand& m, uint16_t v);  // mov word r/m16, imm16
    void Lea32(Reg r, const Operand& m);            // lea r32, [m]

    // Arithmetic on 32 bits (Or64 on 64). The immediate forms take a
    // sign-extended byte where the value fits one.
    void Add32(const Operand& rm, Reg r);      // add r/m32, r32
    void Add32(Reg r, const Operand& rm);      // add r32, r/m32
    void Sub32(const Operand& rm, Reg r);      // sub r/m32, r32
    void Sub32(Reg r, const Operand& rm);      // sub r32, r/m32
    void Or64(Reg to, Reg from);               // or to64, from64
    void AddImm64(Reg r, int32_t v);           // add r64, imm (rsp around a call)
    void SubImm64(Reg r, int32_t v);           // sub r64, imm
    void Compare32(const Operand& rm, Reg r);  // cmp r/m32, r32
    void Compare32(Reg r, const Operand& rm);  // cmp r32, r/m32
    void Test32(Reg a, Reg b);                 // test a32, b32
    void AddImm32(const Operand& rm, int32_t v);
    void SubImm32(const Operand& rm, int32_t v);
    void AndImm32(const Operand& rm, int32_t v);
    void CompareImm32(const Operand& rm, int32_t v);
    void CompareImm16(const Operand& m, uint16_t v);          // cmp word r/m16, imm16
    void Multiply32(Reg r, const Operand& rm);                // imul r32, r/m32
    void MultiplyImm32(Reg r, const Operand& rm, int32_t v);  // imul r32, r/m32, imm32
    void Negate32(Reg r);                                     // neg r32
    void SignExtendEaxIntoEdx();                              // cdq
    void DivideEdxEax(Reg divisor);                           // idiv r32
    void ShiftRightArith32(Reg r, uint8_t count);             // sar r32, imm8
    // The 64-bit steps of a division by a constant's multiplier.
    void SignExtend32To64(Reg to, Reg from);       // movsxd to64, from32
    void Multiply64(Reg r, Reg rm);                // imul r64, rm64
    void MultiplyImm64(Reg r, Reg rm, int32_t v);  // imul r64, rm64, imm32 (sign-extended)
    void ShiftRightArith64(Reg r, uint8_t count);  // sar r64, imm8
    void SetToCondition(Condition c);              // eax = c ? 1 : 0 (setcc al; movzx eax, al)
    void Decrement64(Reg r);                       // dec r64

    void Push(Reg r);
    void Pop(Reg r);
    void Return();
    // A byte that is never run (int3): fills space before aligned code.
    void Filler();

    // Jumps: to an address known now, to a label, or through an operand.
    void JumpTo(uintptr_t target);
    void JumpIfTo(Condition c, uintptr_t target);
    void Jump(Label& label);
    void JumpIf(Condition c, Label& label);
    void JumpIndirect(const Operand& rm);  // jmp r/m64
    void CallIndirect(const Operand& rm);  // call r/m64
    // Binds `label` here: the jumps to it so far land here.
    void Bind(Label& label);

private:
    // One instruction: REX as needed, the opcode bytes, ModRM (with `reg` in
    // its reg field) and what follows it for `rm`.
    void Op(bool wide, std::initializer_list<uint8_t> opcode, unsigned reg, const Operand& rm);
    // add/or/and/sub/xor/cmp with an immediate: `ext` is the ModRM extension.
    void AluImm(unsigned ext, const Operand& rm, int32_t v, bool wide = false);
    void Byte(uint8_t b) { bytes_.push_back(b); }
    void Dword(uint32_t v);
    void Qword(uint64_t v);
    void Rel32(uintptr_t target);
    void Rel32To(Label& label);

    std::vector<uint8_t> bytes_;
    uintptr_t origin_;
};

}  // namespace marigold::x64
