// The x86-64 assembler's encodings, instruction by instruction, against the
// bytes GNU as gives for the same instructions (tests/x64/X64Encodings.inc,
// made by tests/x64/make-encodings): every base register with every size of
// displacement (rbp and r13 always take one, rsp and r12 a SIB byte), every
// index and scale, every register in both ModRM fields (the REX bits), every
// condition, and jumps to addresses and to labels bound before and after.
#include <gtest/gtest.h>

#include <cstdio>
#include <functional>
#include <map>
#include <string>
#include <vector>

#include "X64Assembler.h"

namespace marigold::x64 {
namespace {

// One entry of the generated table: the instruction as GNU as reads it in Intel syntax, and the
// bytes it gave. The test finds the entry for a case by matching its text exactly.
struct Reference {
    const char* Text;
    std::vector<uint8_t> Bytes;
};

// The table is built once, on the first call, from the brace-initialisers in the included file.
const std::vector<Reference>& References() {
    static const std::vector<Reference> table = {
#include "x64/X64Encodings.inc"
    };
    return table;
}

// Indexed by a register's number, so that Names64[RAX] is "rax". Numbers 8 to 15 are the registers
// whose encoding needs a REX bit.
const char* const Names64[] = {"rax", "rcx", "rdx", "rbx", "rsp", "rbp", "rsi", "rdi",
                               "r8",  "r9",  "r10", "r11", "r12", "r13", "r14", "r15"};
const char* const Names32[] = {"eax", "ecx", "edx",  "ebx",  "esp",  "ebp",  "esi",  "edi",
                               "r8d", "r9d", "r10d", "r11d", "r12d", "r13d", "r14d", "r15d"};
// In the order of the 4-bit condition code, so the c-th name belongs to static_cast<Condition>(c).
// The loop at the end of Cases relies on this pairing.
const char* const ConditionNames[] = {"o", "no", "b", "ae", "e", "ne", "be", "a",
                                      "s", "ns", "p", "np", "l", "ge", "le", "g"};

// No range check is made, so callers keep n within 0 to 15.
Reg RegisterNumber(int n) { return static_cast<Reg>(n); }

// The operand as GNU as reads it in Intel syntax (make-encodings writes the same).
std::string Memory(Reg base, int32_t disp, int index = -1, int scale = 1) {
    // A displacement of 0 is left out of the text even for rbp and r13, so "[rbp]" stands for the
    // encoding that carries a zero byte displacement. Picking that encoding is GNU as's job and
    // the assembler's, not the text's.
    std::string text = Names64[base];
    if (index >= 0) text += std::string("+") + Names64[index] + "*" + std::to_string(scale);
    if (disp > 0) text += "+" + std::to_string(disp);
    // The value is widened before it is negated, so that INT32_MIN would not overflow. For
    // example, -129 becomes "-129".
    if (disp < 0) text += "-" + std::to_string(-static_cast<int64_t>(disp));
    return "[" + text + "]";
}

// Text must equal a reference key exactly. Write emits that one instruction into a fresh
// assembler.
struct Case {
    std::string Text;
    std::function<void(Assembler&)> Write;
};

// Each case's text must appear in the table, and the number of cases must equal the table's size.
// The test checks both, so a case added here needs make-encodings to write the same text.
std::vector<Case> Cases() {
    std::vector<Case> out;
    auto add = [&out](std::string text, std::function<void(Assembler&)> write) {
        out.push_back(Case{std::move(text), std::move(write)});
    };
    // Zero, the edges of a byte displacement (127 and -128), the first values beyond them (128 and
    // -129), which need four bytes, and one larger value.
    constexpr int32_t Disps[] = {0, 1, -1, 127, -128, 128, -129, 0x12345};
    // Eleven cases for each base: eight loads, a store, a 64-bit load and an indexed load.
    for (int b = 0; b < 16; ++b) {
        const Reg base = RegisterNumber(b);
        for (int32_t disp : Disps) {
            add("mov eax, dword ptr " + Memory(base, disp), [=](Assembler& a) { a.Load32(RAX, M(base, disp)); });
        }
        add("mov dword ptr " + Memory(base, 4) + ", r9d", [=](Assembler& a) { a.Store32(M(base, 4), R9); });
        add("mov r10, qword ptr " + Memory(base, -8), [=](Assembler& a) { a.Load64(R10, M(base, -8)); });
        // RCX is the index unless the base is RCX itself, in which case RDX is used. Base and
        // index are therefore never the same register, and the index is never rsp.
        const Reg index = b != 1 ? RCX : RDX;
        add("movzx ecx, word ptr " + Memory(base, 0, index, 4),
            [=](Assembler& a) { a.LoadU16(RCX, MI(base, index, 4, 0)); });
    }
    for (int i = 0; i < 16; ++i) {
        // In a SIB byte, rsp's index number means "no index", so rsp cannot be encoded as an index
        // register.
        if (i == RSP) continue;  // no index
        const Reg index = RegisterNumber(i);
        add("movzx ecx, word ptr " + Memory(RBX, 0, i, 4), [=](Assembler& a) { a.LoadU16(RCX, MI(RBX, index, 4, 0)); });
    }
    struct Indexed {
        Reg Base;
        Reg Index;
        int32_t Disp;
    };
    // These bases need special handling: r13 and rbp take a displacement even with a SIB byte, and
    // r12 and rsp always take a SIB byte. The displacements 0, -2 and 300 cover none, one byte and
    // four bytes. Each combination is tried with every scale.
    for (const Indexed& m :
         {Indexed{R13, R9, 0}, Indexed{RBP, RAX, 0}, Indexed{R12, R11, -2}, Indexed{RSP, R15, 300}}) {
        for (const uint8_t scale : {uint8_t{1}, uint8_t{2}, uint8_t{4}, uint8_t{8}}) {
            add("lea eax, " + Memory(m.Base, m.Disp, m.Index, scale),
                [=](Assembler& a) { a.Lea32(RAX, MI(m.Base, m.Index, scale, m.Disp)); });
        }
    }
    for (int r = 0; r < 16; ++r) {
        const Reg reg = RegisterNumber(r);
        // Rotating the source pairs each destination with a different register, so over the loop
        // every register appears in both ModRM fields. For example, r=4 gives "mov esp, r9d" and
        // "mov rsp, rdi".
        const Reg from32 = RegisterNumber((r + 5) % 16);
        const Reg from64 = RegisterNumber((r + 3) % 16);
        add(std::string("mov ") + Names32[r] + ", " + Names32[from32], [=](Assembler& a) { a.Move32(reg, from32); });
        add(std::string("mov ") + Names64[r] + ", " + Names64[from64], [=](Assembler& a) { a.Move64(reg, from64); });
        add(std::string("push ") + Names64[r], [=](Assembler& a) { a.Push(reg); });
        add(std::string("pop ") + Names64[r], [=](Assembler& a) { a.Pop(reg); });
    }
    // GNU as's {load} pseudo-prefix picks the opcode that reads its source from the r/m field.
    // That matches a source given as R(RCX).
    add("{load} mov eax, ecx", [](Assembler& a) { a.Load32(RAX, R(RCX)); });
    add("movzx eax, byte ptr [r14+99]", [](Assembler& a) { a.LoadU8(RAX, M(R14, 99)); });
    add("movzx eax, al", [](Assembler& a) { a.LoadU8(RAX, R(RAX)); });
    // A zero immediate is expected as the xor form. Any other value, -1 included, is expected as a
    // mov.
    add("xor eax, eax", [](Assembler& a) { a.MoveImm32(RAX, 0); });
    add("xor r11d, r11d", [](Assembler& a) { a.MoveImm32(R11, 0); });
    add("mov ecx, 12345", [](Assembler& a) { a.MoveImm32(RCX, 12345); });
    add("mov r10d, -1", [](Assembler& a) { a.MoveImm32(R10, -1); });
    add("movabs r13, 0xffffffff00000007", [](Assembler& a) { a.MoveImm64(R13, 0xFFFFFFFF00000007ULL); });
    // A 64-bit move of a small value is still expected in the full movabs form.
    add("movabs rax, 5", [](Assembler& a) { a.MoveImm64(RAX, 5); });
    add("mov dword ptr [rdi+8], 100", [](Assembler& a) { a.Store32Imm(M(RDI, 8), 100); });
    add("mov dword ptr [rdx+rbp*4], -5", [](Assembler& a) { a.Store32Imm(MI(RDX, RBP, 4, 0), -5); });
    add("mov word ptr [rdx+6], 513", [](Assembler& a) { a.Store16Imm(M(RDX, 6), 513); });
    add("mov word ptr [rdx+rbp*2], 7", [](Assembler& a) { a.Store16Imm(MI(RDX, RBP, 2, 0), 7); });
    add("lea eax, [r8+1]", [](Assembler& a) { a.Lea32(RAX, M(R8, 1)); });
    add("lea ecx, [rax-1]", [](Assembler& a) { a.Lea32(RCX, M(RAX, -1)); });
    add("add eax, ecx", [](Assembler& a) { a.Add32(R(RAX), RCX); });
    add("add dword ptr [rbx+8], r10d", [](Assembler& a) { a.Add32(M(RBX, 8), R10); });
    add("{load} add eax, ecx", [](Assembler& a) { a.Add32(RAX, R(RCX)); });
    add("add eax, dword ptr [rbx+4]", [](Assembler& a) { a.Add32(RAX, M(RBX, 4)); });
    add("sub eax, ecx", [](Assembler& a) { a.Sub32(R(RAX), RCX); });
    add("sub r9d, dword ptr [r13]", [](Assembler& a) { a.Sub32(R9, M(R13, 0)); });
    add("or r13, rdx", [](Assembler& a) { a.Or64(R13, RDX); });
    add("sub rsp, 40", [](Assembler& a) { a.SubImm64(RSP, 40); });
    add("add rsp, 8", [](Assembler& a) { a.AddImm64(RSP, 8); });
    add("sub r9, 1000", [](Assembler& a) { a.SubImm64(R9, 1000); });
    add("add rcx, -300", [](Assembler& a) { a.AddImm64(RCX, -300); });
    add("cmp eax, ecx", [](Assembler& a) { a.Compare32(R(RAX), RCX); });
    add("cmp dword ptr [r12], r8d", [](Assembler& a) { a.Compare32(M(R12, 0), R8); });
    add("cmp eax, dword ptr [rsi+8]", [](Assembler& a) { a.Compare32(RAX, M(RSI, 8)); });
    add("{load} cmp r9d, r10d", [](Assembler& a) { a.Compare32(R9, R(R10)); });
    add("test eax, eax", [](Assembler& a) { a.Test32(RAX, RAX); });
    add("test ecx, ecx", [](Assembler& a) { a.Test32(RCX, RCX); });
    add("test r11d, r11d", [](Assembler& a) { a.Test32(R11, R11); });
    // (GNU as writes eax with a 32-bit immediate in the accumulator's own
    // short form; the assembler's form for any register is checked on ecx.)
    add("add eax, 1", [](Assembler& a) { a.AddImm32(R(RAX), 1); });
    add("add dword ptr [rbx+12], -7", [](Assembler& a) { a.AddImm32(M(RBX, 12), -7); });
    add("add ecx, 300", [](Assembler& a) { a.AddImm32(R(RCX), 300); });
    add("sub ebp, 1", [](Assembler& a) { a.SubImm32(R(RBP), 1); });
    add("sub dword ptr [rbx+8], 1000", [](Assembler& a) { a.SubImm32(M(RBX, 8), 1000); });
    add("and edx, 31", [](Assembler& a) { a.AndImm32(R(RDX), 31); });
    add("and edx, 2047", [](Assembler& a) { a.AndImm32(R(RDX), 2047); });
    add("cmp dword ptr [r15], 0", [](Assembler& a) { a.CompareImm32(M(R15, 0), 0); });
    add("cmp ecx, 9999", [](Assembler& a) { a.CompareImm32(R(RCX), 9999); });
    add("cmp dword ptr [rdi+12], 40000", [](Assembler& a) { a.CompareImm32(M(RDI, 12), 40000); });
    add("cmp word ptr [rdx+4], 300", [](Assembler& a) { a.CompareImm16(M(RDX, 4), 300); });
    add("imul eax, ecx", [](Assembler& a) { a.Multiply32(RAX, R(RCX)); });
    add("imul eax, dword ptr [rbx+12]", [](Assembler& a) { a.Multiply32(RAX, M(RBX, 12)); });
    add("imul eax, r9d, 1000", [](Assembler& a) { a.MultiplyImm32(RAX, R(R9), 1000); });
    add("imul r10d, dword ptr [rbp], 70000", [](Assembler& a) { a.MultiplyImm32(R10, M(RBP, 0), 70000); });
    add("neg eax", [](Assembler& a) { a.Negate32(RAX); });
    add("neg r10d", [](Assembler& a) { a.Negate32(R10); });
    add("cdq", [](Assembler& a) { a.SignExtendEaxIntoEdx(); });
    add("idiv ecx", [](Assembler& a) { a.DivideEdxEax(RCX); });
    add("idiv r11d", [](Assembler& a) { a.DivideEdxEax(R11); });
    add("sar edx, 31", [](Assembler& a) { a.ShiftRightArith32(RDX, 31); });
    add("sar eax, 5", [](Assembler& a) { a.ShiftRightArith32(RAX, 5); });
    add("movsxd rax, eax", [](Assembler& a) { a.SignExtend32To64(RAX, RAX); });
    add("movsxd rdx, r9d", [](Assembler& a) { a.SignExtend32To64(RDX, R9); });
    add("movsxd r10, ecx", [](Assembler& a) { a.SignExtend32To64(R10, RCX); });
    add("imul rax, rcx", [](Assembler& a) { a.Multiply64(RAX, RCX); });
    add("imul r11, r8", [](Assembler& a) { a.Multiply64(R11, R8); });
    add("imul rax, rax, 1717986919", [](Assembler& a) { a.MultiplyImm64(RAX, RAX, 1717986919); });
    add("imul rdx, r10, -30000", [](Assembler& a) { a.MultiplyImm64(RDX, R10, -30000); });
    add("sar rax, 34", [](Assembler& a) { a.ShiftRightArith64(RAX, 34); });
    add("sar r9, 62", [](Assembler& a) { a.ShiftRightArith64(R9, 62); });
    add("dec r12", [](Assembler& a) { a.Decrement64(R12); });
    add("dec rax", [](Assembler& a) { a.Decrement64(RAX); });
    add("ret", [](Assembler& a) { a.Return(); });
    // Filler writes int3. The jump cases below use it as padding between a jump and its target.
    add("int3", [](Assembler& a) { a.Filler(); });
    add("jmp rdx", [](Assembler& a) { a.JumpIndirect(R(RDX)); });
    add("call rax", [](Assembler& a) { a.CallIndirect(R(RAX)); });
    add("call r11", [](Assembler& a) { a.CallIndirect(R(R11)); });
    add("call qword ptr [r14+16]", [](Assembler& a) { a.CallIndirect(M(R14, 16)); });
    add("jmp qword ptr [r14+rcx*8+112]", [](Assembler& a) { a.JumpIndirect(MI(R14, RCX, 8, 112)); });
    // {disp32} makes GNU as use the four-byte offset. The offset is measured from the
    // instruction's start ("."), and AddressOf(Here()) names that same address.
    add("{disp32} jmp .+0x105", [](Assembler& a) { a.JumpTo(a.AddressOf(a.Here()) + 0x105); });
    add("{disp32} jmp .-0x20", [](Assembler& a) { a.JumpTo(a.AddressOf(a.Here()) - 0x20); });
    // The jump's offset is filled in when the label is bound after three int3 bytes. The jump ends
    // at 5 and the target is at 8, so the offset is 3.
    add("{disp32} jmp 1f; int3; int3; int3; 1:", [](Assembler& a) {
        Label later;
        a.Jump(later);
        for (int k = 0; k < 3; ++k) a.Filler();
        a.Bind(later);
    });
    // The jne starts at 1, right after the one int3. A jne with a four-byte offset is six bytes
    // long, so it ends at 7 and its offset back to 0 is -7.
    add("1: int3; {disp32} jne 1b", [](Assembler& a) {
        Label earlier;
        a.Bind(earlier);
        a.Filler();
        a.JumpIf(Condition::NotEqual, earlier);
    });
    for (int c = 0; c < 16; ++c) {
        const auto condition = static_cast<Condition>(c);
        // SetToCondition is expected to write both instructions, setcc and then the zero
        // extension, as one case.
        add(std::string("set") + ConditionNames[c] + " al; movzx eax, al",
            [=](Assembler& a) { a.SetToCondition(condition); });
        add(std::string("{disp32} j") + ConditionNames[c] + " .+0x106",
            [=](Assembler& a) { a.JumpIfTo(condition, a.AddressOf(a.Here()) + 0x106); });
    }
    return out;
}

// Two lowercase digits and a space per byte; the buffer holds "xx " and the terminating NUL.
// Comparing these strings makes a failure show both byte lists readably.
std::string Hex(const std::vector<uint8_t>& bytes) {
    std::string text;
    char byte[4];
    for (uint8_t b : bytes) {
        std::snprintf(byte, sizeof byte, "%02x ", b);
        text += byte;
    }
    return text;
}

// The reference table is put in a map by text, so each case finds its entry in any order.
TEST(X64Assembler, EveryInstructionIsEncodedAsGnuAsEncodesIt) {
    std::map<std::string, std::vector<uint8_t>> reference;
    for (const Reference& r : References()) reference[r.Text] = r.Bytes;
    const std::vector<Case> cases = Cases();
    // ASSERT ends the test here, so a table that is out of step gives a single message instead of
    // one per case.
    ASSERT_EQ(cases.size(), References().size()) << "the cases and tests/x64/make-encodings differ";
    for (const Case& c : cases) {
        const auto found = reference.find(c.Text);
        ASSERT_NE(found, reference.end()) << "no reference encoding for \"" << c.Text << "\" (run make-encodings)";
        // A new assembler for each case, so each case's bytes begin at position 0. Offsets from
        // Here() then match GNU as's offsets from ".".
        Assembler a(0x10000);
        c.Write(a);
        EXPECT_EQ(Hex(a.Bytes()), Hex(found->second)) << c.Text;
    }
}

// The codes come in pairs, so flipping the lowest bit gives the opposite condition. In the order
// of ConditionNames, Above is 7 and BelowOrEqual is 6, and Equal is 4 and NotEqual is 5.
TEST(X64Assembler, OppositeConditionsDifferInTheLowestBit) {
    EXPECT_EQ(Opposite(Condition::Above), Condition::BelowOrEqual);
    EXPECT_EQ(Opposite(Condition::Less), Condition::GreaterOrEqual);
    EXPECT_EQ(Opposite(Condition::Greater), Condition::LessOrEqual);
    EXPECT_EQ(Opposite(Condition::Equal), Condition::NotEqual);
}

TEST(X64Assembler, AJumpToALabelBoundLaterLandsThereWhateverCameBetween) {
    Assembler a(0x4000);
    Label target;
    a.JumpIf(Condition::Equal, target);
    a.Jump(target);
    // The jumps are written before the label is bound, so their offsets must be filled in later.
    for (int k = 0; k < 200; ++k) a.Filler();  // past a byte's reach
    a.Bind(target);
    EXPECT_TRUE(target.Used());
    const std::vector<uint8_t>& bytes = a.Bytes();
    // Reads four bytes as a little-endian unsigned value, then reinterprets it as signed.
    auto rel32 = [&bytes](std::size_t at) {
        return static_cast<int32_t>(static_cast<uint32_t>(bytes[at]) | static_cast<uint32_t>(bytes[at + 1]) << 8 |
                                    static_cast<uint32_t>(bytes[at + 2]) << 16 |
                                    static_cast<uint32_t>(bytes[at + 3]) << 24);
    };
    // The conditional jump has two opcode bytes (offset at 2 to 5) and ends at 6. The jmp has one
    // opcode byte (offset at 7 to 10) and ends at 11. The target is at 211, so the expected
    // offsets are 205 and 200.
    EXPECT_EQ(6 + rel32(2), static_cast<int32_t>(target.Position()));
    EXPECT_EQ(11 + rel32(7), static_cast<int32_t>(target.Position()));
}

}  // namespace
}  // namespace marigold::x64
