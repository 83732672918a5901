// The x86-64 assembler's encodings (X64Assembler.h).
#include "X64Assembler.h"

namespace marigold::x64 {
namespace {

// The ModRM extensions of the immediate group (opcodes 81 and 83).
constexpr unsigned ImmAdd = 0, ImmAnd = 4, ImmSub = 5, ImmCmp = 7;

// The condition's value is the low four bits of the x86 condition code: it is added to 0x90 for
// setcc and to 0x80 for the long jcc, so Condition's values must follow that encoding.
constexpr uint8_t ConditionCode(Condition c) { return static_cast<uint8_t>(c); }

}  // namespace

// Little-endian, as x86 stores immediates and displacements: 0x12345678 goes out as 78 56 34 12.
void Assembler::Dword(uint32_t v) {
    for (int k = 0; k < 4; ++k) Byte(static_cast<uint8_t>(v >> (8 * k)));
}

void Assembler::Qword(uint64_t v) {
    for (int k = 0; k < 8; ++k) Byte(static_cast<uint8_t>(v >> (8 * k)));
}

// `reg` fills the ModRM reg field, either a register or an opcode extension (the /digit of the
// immediate group, neg, idiv and the like). The REX prefix is written only when one of its bits is
// needed.
void Assembler::Op(bool wide, std::initializer_list<uint8_t> opcode, unsigned reg, const Operand& rm) {
    const unsigned base = rm.Base;
    const unsigned index = rm.HasIndex ? rm.Index : 0;
    // Each REX bit carries the fourth bit of a register number, since ModRM and SIB hold only
    // three: r9 (9) as `reg` sets R and puts 1 in the field.
    uint8_t rex = 0x40;
    if (wide) rex |= 0x08;                                           // W
    if (reg & 8U) rex |= 0x04;                                       // R
    if (!rm.IsRegister && rm.HasIndex && (index & 8U)) rex |= 0x02;  // X
    if (base & 8U) rex |= 0x01;                                      // B
    if (rex != 0x40) Byte(rex);
    for (uint8_t b : opcode) Byte(b);
    if (rm.IsRegister) {
        // Register operand: mod 11. With reg 2 and base 1 the byte is 0xC0 | 0x10 | 1 = 0xD1.
        Byte(static_cast<uint8_t>(0xC0 | ((reg & 7U) << 3) | (base & 7U)));
        return;
    }
    // The shortest displacement: none (but rbp and r13 as a base always
    // take one), a byte, or four bytes. Short code fits more of a loop in
    // each fetch.
    const bool none = rm.Disp == 0 && (base & 7U) != RBP;
    // A displacement from -128 to 127 fits a sign-extended byte (mod 01); 200 takes mod 10 and
    // four bytes.
    const bool small = rm.Disp >= -128 && rm.Disp <= 127;
    const unsigned mod = none ? 0x00 : small ? 0x40 : 0x80;
    // An rm field of 4 means a SIB byte follows, which any index needs and which a base with low
    // bits 100 cannot do without.
    if (rm.HasIndex || (base & 7U) == RSP) {  // rsp and r12 as a base need a SIB byte
        Byte(static_cast<uint8_t>(mod | ((reg & 7U) << 3) | 4));
        // Scales other than 2, 4 and 8 encode as 1.
        const unsigned scaleBits = rm.Scale == 8 ? 3 : rm.Scale == 4 ? 2 : rm.Scale == 2 ? 1 : 0;
        const unsigned indexBits = rm.HasIndex ? (index & 7U) : 4;  // 4: no index
        Byte(static_cast<uint8_t>((scaleBits << 6) | (indexBits << 3) | (base & 7U)));
    } else {
        Byte(static_cast<uint8_t>(mod | ((reg & 7U) << 3) | (base & 7U)));
    }
    // Mod 00 carries no displacement bytes.
    if (none) return;
    if (small) {
        Byte(static_cast<uint8_t>(static_cast<int8_t>(rm.Disp)));
    } else {
        Dword(static_cast<uint32_t>(rm.Disp));
    }
}

// `ext` picks add, and, sub or cmp in the reg field. -1 encodes as 83 /ext FF; 128 needs 81 /ext
// 80 00 00 00.
void Assembler::AluImm(unsigned ext, const Operand& rm, int32_t v, bool wide) {
    if (v >= -128 && v <= 127) {  // a sign-extended byte
        Op(wide, {0x83}, ext, rm);
        Byte(static_cast<uint8_t>(static_cast<int8_t>(v)));
        return;
    }
    Op(wide, {0x81}, ext, rm);
    Dword(static_cast<uint32_t>(v));
}

// 8B loads reg from rm and 89 stores reg to rm; REX.W alone tells the 64-bit forms from the 32-bit
// ones.
void Assembler::Load32(Reg r, const Operand& m) { Op(false, {0x8B}, r, m); }
void Assembler::Store32(const Operand& m, Reg r) { Op(false, {0x89}, r, m); }
void Assembler::Load64(Reg r, const Operand& m) { Op(true, {0x8B}, r, m); }
void Assembler::Store64(const Operand& m, Reg r) { Op(true, {0x89}, r, m); }
// 0F B6 and 0F B7 zero-extend a byte or a word into the full 32 bits.
void Assembler::LoadU8(Reg r, const Operand& m) { Op(false, {0x0F, 0xB6}, r, m); }
void Assembler::LoadU16(Reg r, const Operand& m) { Op(false, {0x0F, 0xB7}, r, m); }
void Assembler::Move32(Reg to, Reg from) { Op(false, {0x89}, from, R(to)); }
void Assembler::Move64(Reg to, Reg from) { Op(true, {0x89}, from, R(to)); }

// Zero comes from xor, which is shorter but changes the flags, so it must not sit between a
// compare and the jump that reads it.
void Assembler::MoveImm32(Reg r, int32_t v) {
    if (v == 0) {
        Op(false, {0x31}, r, R(r));  // xor r, r
        return;
    }
    if (r & 8U) Byte(0x41);
    // B8+r with imm32; a 32-bit write clears the register's upper half.
    Byte(static_cast<uint8_t>(0xB8 + (r & 7U)));
    Dword(static_cast<uint32_t>(v));
}

void Assembler::MoveImm64(Reg r, uint64_t v) {
    // REX.W B8+r takes a full 8-byte immediate, 10 bytes in all.
    Byte(static_cast<uint8_t>(0x48 | ((r & 8U) ? 1 : 0)));
    Byte(static_cast<uint8_t>(0xB8 + (r & 7U)));
    Qword(v);
}

void Assembler::Store32Imm(const Operand& m, int32_t v) {
    Op(false, {0xC7}, 0, m);
    Dword(static_cast<uint32_t>(v));
}

void Assembler::Store16Imm(const Operand& m, uint16_t v) {
    // The 66 prefix goes out before Op writes any REX, because REX must come right before the
    // opcode.
    Byte(0x66);  // operand size
    Op(false, {0xC7}, 0, m);
    Byte(static_cast<uint8_t>(v));
    Byte(static_cast<uint8_t>(v >> 8));
}

void Assembler::Lea32(Reg r, const Operand& m) { Op(false, {0x8D}, r, m); }

void Assembler::Add32(const Operand& rm, Reg r) { Op(false, {0x01}, r, rm); }
void Assembler::Add32(Reg r, const Operand& rm) { Op(false, {0x03}, r, rm); }
void Assembler::Sub32(const Operand& rm, Reg r) { Op(false, {0x29}, r, rm); }
void Assembler::Sub32(Reg r, const Operand& rm) { Op(false, {0x2B}, r, rm); }
void Assembler::Or64(Reg to, Reg from) { Op(true, {0x09}, from, R(to)); }
void Assembler::AddImm64(Reg r, int32_t v) { AluImm(ImmAdd, R(r), v, true); }
void Assembler::SubImm64(Reg r, int32_t v) { AluImm(ImmSub, R(r), v, true); }
// Flags are those of the first operand minus the second: 39 compares rm with reg, 3B compares reg
// with rm.
void Assembler::Compare32(const Operand& rm, Reg r) { Op(false, {0x39}, r, rm); }
void Assembler::Compare32(Reg r, const Operand& rm) { Op(false, {0x3B}, r, rm); }
void Assembler::Test32(Reg a, Reg b) { Op(false, {0x85}, b, R(a)); }
void Assembler::AddImm32(const Operand& rm, int32_t v) { AluImm(ImmAdd, rm, v); }
void Assembler::SubImm32(const Operand& rm, int32_t v) { AluImm(ImmSub, rm, v); }
void Assembler::AndImm32(const Operand& rm, int32_t v) { AluImm(ImmAnd, rm, v); }
void Assembler::CompareImm32(const Operand& rm, int32_t v) { AluImm(ImmCmp, rm, v); }

// Under 66, 81 /7 takes a two-byte immediate, and there is no short 83 form here.
void Assembler::CompareImm16(const Operand& m, uint16_t v) {
    Byte(0x66);  // operand size
    Op(false, {0x81}, ImmCmp, m);
    Byte(static_cast<uint8_t>(v));
    Byte(static_cast<uint8_t>(v >> 8));
}

void Assembler::Multiply32(Reg r, const Operand& rm) { Op(false, {0x0F, 0xAF}, r, rm); }

// r = rm * v, keeping the low 32 bits.
void Assembler::MultiplyImm32(Reg r, const Operand& rm, int32_t v) {
    Op(false, {0x69}, r, rm);
    Dword(static_cast<uint32_t>(v));
}

void Assembler::Negate32(Reg r) { Op(false, {0xF7}, 3, R(r)); }
// cdq fills edx with eax's sign, as idiv needs before it divides edx:eax.
void Assembler::SignExtendEaxIntoEdx() { Byte(0x99); }
// Quotient in eax, remainder in edx. A zero divisor, or a quotient that overflows, raises a divide
// error.
void Assembler::DivideEdxEax(Reg divisor) { Op(false, {0xF7}, 7, R(divisor)); }

void Assembler::ShiftRightArith32(Reg r, uint8_t count) {
    Op(false, {0xC1}, 7, R(r));
    Byte(count);
}

void Assembler::SignExtend32To64(Reg to, Reg from) { Op(true, {0x63}, to, R(from)); }
void Assembler::Multiply64(Reg r, Reg rm) { Op(true, {0x0F, 0xAF}, r, R(rm)); }

void Assembler::MultiplyImm64(Reg r, Reg rm, int32_t v) {
    Op(true, {0x69}, r, R(rm));
    Dword(static_cast<uint32_t>(v));
}

void Assembler::ShiftRightArith64(Reg r, uint8_t count) {
    Op(true, {0xC1}, 7, R(r));
    Byte(count);
}

void Assembler::SetToCondition(Condition c) {
    // setcc writes only al; the movzx that follows leaves eax 0 or 1. eax is always overwritten.
    Op(false, {0x0F, static_cast<uint8_t>(0x90 + ConditionCode(c))}, 0, R(RAX));  // setcc al
    LoadU8(RAX, R(RAX));
}

void Assembler::Decrement64(Reg r) { Op(true, {0xFF}, 1, R(r)); }

void Assembler::Push(Reg r) {
    // push and pop are 64-bit without REX.W; 41 (REX.B) reaches r8 to r15.
    if (r & 8U) Byte(0x41);
    Byte(static_cast<uint8_t>(0x50 + (r & 7U)));
}

void Assembler::Pop(Reg r) {
    if (r & 8U) Byte(0x41);
    Byte(static_cast<uint8_t>(0x58 + (r & 7U)));
}

void Assembler::Return() { Byte(0xC3); }
// int3, so that a jump into padding traps.
void Assembler::Filler() { Byte(0xCC); }

void Assembler::Rel32(uintptr_t target) {
    // rel32 counts from the end of its own four bytes, which end the instruction. With the field
    // at 0x1000 and the target at 0x2000 the field holds 0xFFC. The target must lie within the
    // signed 32-bit range.
    const int64_t from = static_cast<int64_t>(origin_ + Here() + 4);
    Dword(static_cast<uint32_t>(static_cast<int64_t>(target) - from));
}

void Assembler::Rel32To(Label& label) {
    label.used_ = true;
    if (label.Bound()) {
        Rel32(AddressOf(label.position_));
        return;
    }
    // An unbound label records where its field is and leaves a zero there, which Bind patches.
    label.pending_.push_back(Here());
    Dword(0);
}

void Assembler::JumpTo(uintptr_t target) {
    Byte(0xE9);
    Rel32(target);
}

void Assembler::JumpIfTo(Condition c, uintptr_t target) {
    Byte(0x0F);
    Byte(static_cast<uint8_t>(0x80 + ConditionCode(c)));
    Rel32(target);
}

void Assembler::Jump(Label& label) {
    Byte(0xE9);
    Rel32To(label);
}

void Assembler::JumpIf(Condition c, Label& label) {
    Byte(0x0F);
    Byte(static_cast<uint8_t>(0x80 + ConditionCode(c)));
    Rel32To(label);
}

// FF /4 jumps and FF /2 calls through a 64-bit operand without REX.W.
void Assembler::JumpIndirect(const Operand& rm) { Op(false, {0xFF}, 4, rm); }
void Assembler::CallIndirect(const Operand& rm) { Op(false, {0xFF}, 2, rm); }

void Assembler::Bind(Label& label) {
    label.position_ = Here();
    for (std::size_t at : label.pending_) {
        // Both ends are buffer positions, so the origin does not enter: a field at 10 and a label
        // at 30 give 30 - 14 = 16.
        const auto v = static_cast<uint32_t>(static_cast<int64_t>(label.position_) - static_cast<int64_t>(at + 4));
        for (std::size_t k = 0; k < 4; ++k) bytes_[at + k] = static_cast<uint8_t>(v >> (8 * k));
    }
    label.pending_.clear();
}

}  // namespace marigold::x64
