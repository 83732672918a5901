// The WebAssembly encoding that the compiler to WebAssembly (NativeWasm.cpp)
// writes its modules in: the instructions it uses, LEB128 numbers, a
// function's body with the nesting of its blocks, and the sections of a
// module. No other file writes an instruction's byte.
#pragma once

#include <cstddef>
#include <cstdint>
#include <initializer_list>
#include <iterator>
#include <type_traits>
#include <vector>

namespace marigold::wasm {

// WebAssembly's instructions as the compiler writes them.
enum class Op : uint8_t {
    Block = 0x02,
    Loop = 0x03,
    If = 0x04,
    Else = 0x05,
    End = 0x0B,
    Br = 0x0C,
    BrIf = 0x0D,
    BrTable = 0x0E,
    Call = 0x10,
    Drop = 0x1A,
    LocalGet = 0x20,
    LocalSet = 0x21,
    LocalTee = 0x22,
    I32Load = 0x28,
    I64Load = 0x29,
    I32Load16U = 0x2F,
    I32Store = 0x36,
    I64Store = 0x37,
    I32Store16 = 0x3B,
    I32Const = 0x41,
    I64Const = 0x42,
    I32Eqz = 0x45,
    I32Eq = 0x46,
    I32Ne = 0x47,
    I32LtS = 0x48,
    I32GtS = 0x4A,
    I32GtU = 0x4B,
    I32LeS = 0x4C,
    I32GeS = 0x4E,
    I64Eqz = 0x50,
    I32Add = 0x6A,
    I32Sub = 0x6B,
    I32Mul = 0x6C,
    I32DivS = 0x6D,
    I32RemS = 0x6F,
    I32And = 0x71,
    I32Xor = 0x73,
    I32Shl = 0x74,
    I32ShrS = 0x75,
    I64Sub = 0x7D,
    I64Mul = 0x7E,
    I64ShrS = 0x87,
    I32WrapI64 = 0xA7,
    I64ExtendI32S = 0xAC,
    Atomic = 0xFE,  // prefix of the atomic instructions
};
constexpr uint8_t AtomicLoad32 = 0x10;  // i32.atomic.load, after the prefix

// Value types, and a block's type when it leaves no value.
enum class Type : uint8_t { I32 = 0x7F, I64 = 0x7E, Empty = 0x40 };

inline void Unsigned(std::vector<uint8_t>& out, uint64_t value) {
    do {
        uint8_t byte = value & 0x7F;
        value >>= 7;
        if (value != 0) byte |= 0x80;
        out.push_back(byte);
    } while (value != 0);
}

inline void Signed(std::vector<uint8_t>& out, int64_t value) {
    for (;;) {
        const uint8_t byte = value & 0x7F;
        value >>= 7;  // arithmetic: the sign stays
        const bool done = (value == 0 && (byte & 0x40) == 0) || (value == -1 && (byte & 0x40) != 0);
        out.push_back(done ? byte : static_cast<uint8_t>(byte | 0x80));
        if (done) return;
    }
}

// A function's declaration of its locals: `count` of each type, in order.
struct LocalGroup {
    uint32_t Count;
    Type Of;
};
inline std::vector<uint8_t> Locals(std::initializer_list<LocalGroup> groups) {
    std::vector<uint8_t> out;
    Unsigned(out, groups.size());
    for (const LocalGroup& g : groups) {
        Unsigned(out, g.Count);
        out.push_back(static_cast<uint8_t>(g.Of));
    }
    return out;
}

// A function's body, with the nesting of its blocks kept, so that a branch
// names its target by the level it was opened at.
class Body {
public:
    const std::vector<uint8_t>& Bytes() const { return bytes_; }
    std::size_t Size() const { return bytes_.size(); }

    void Emit(Op op) { bytes_.push_back(static_cast<uint8_t>(op)); }
    void Const(int32_t value) {
        Emit(Op::I32Const);
        Signed(bytes_, value);
    }
    void Const64(int64_t value) {
        Emit(Op::I64Const);
        Signed(bytes_, value);
    }
    void Call(uint32_t function) {
        Emit(Op::Call);
        Unsigned(bytes_, function);
    }
    void Get(uint32_t local) {
        Emit(Op::LocalGet);
        Unsigned(bytes_, local);
    }
    void Set(uint32_t local) {
        Emit(Op::LocalSet);
        Unsigned(bytes_, local);
    }
    void Tee(uint32_t local) {
        Emit(Op::LocalTee);
        Unsigned(bytes_, local);
    }
    void SetConst(uint32_t local, int32_t value) {
        Const(value);
        Set(local);
    }
    // The same for a local named by a writer's scoped enum of its locals'
    // indices.
    template <typename Name>
    requires std::is_enum_v<Name>
    void Get(Name local) { Get(static_cast<uint32_t>(local)); }
    template <typename Name>
    requires std::is_enum_v<Name>
    void Set(Name local) { Set(static_cast<uint32_t>(local)); }
    template <typename Name>
    requires std::is_enum_v<Name>
    void Tee(Name local) { Tee(static_cast<uint32_t>(local)); }
    template <typename Name>
    requires std::is_enum_v<Name>
    void SetConst(Name local, int32_t value) { SetConst(static_cast<uint32_t>(local), value); }
    // A load or store at [address + offset], aligned to its own size.
    void Memory(Op op, uint32_t offset) {
        Emit(op);
        const uint8_t align = op == Op::I64Load || op == Op::I64Store        ? 3
                              : op == Op::I32Load16U || op == Op::I32Store16 ? 1
                                                                             : 2;
        bytes_.push_back(align);
        Unsigned(bytes_, offset);
    }
    void AtomicLoad(uint32_t offset) {
        Emit(Op::Atomic);
        bytes_.push_back(AtomicLoad32);
        bytes_.push_back(2);
        Unsigned(bytes_, offset);
    }

    // Opens a block, a loop or an if: its level, for branches to it.
    uint32_t Open(Op op, Type type = Type::Empty) {
        Emit(op);
        bytes_.push_back(static_cast<uint8_t>(type));
        return ++depth_;
    }
    void Close() {
        Emit(Op::End);
        --depth_;
    }
    void Branch(Op op, uint32_t level) {
        Emit(op);
        Unsigned(bytes_, depth_ - level);
    }
    // br_table: by the value on the stack, to the block `depths` says (as
    // depths below the innermost, the way the table holds them), else to
    // `otherwise`.
    void BranchTable(const std::vector<uint32_t>& depths, uint32_t otherwise) {
        Emit(Op::BrTable);
        Unsigned(bytes_, depths.size());
        for (uint32_t d : depths) Unsigned(bytes_, d);
        Unsigned(bytes_, otherwise);
    }

private:
    std::vector<uint8_t> bytes_;
    uint32_t depth_ = 0;
};

// A module's sections, in the order a module holds them.
enum class Section : uint8_t { Type = 1, Import = 2, Function = 3, Export = 7, Code = 10 };

// The module of one function, `run(i32, i32)`, that imports this program's
// memory (shared, of any size) as env.memory and a function of this program,
// `host(i32, i32, i32, i32)`, as env.host (function 0; run is function 1),
// from the function's locals and its code (whose last byte ends it).
// `codeAt` is set to where the code starts in the module.
constexpr uint32_t HostFunction = 0;
inline std::vector<uint8_t> OneFunctionModule(const std::vector<uint8_t>& locals, const std::vector<uint8_t>& code,
                                              std::size_t& codeAt) {
    std::vector<uint8_t> module = {0x00, 0x61, 0x73, 0x6D, 0x01, 0x00, 0x00, 0x00};  // "\0asm", version 1
    auto section = [&module](Section id, const std::vector<uint8_t>& content) {
        module.push_back(static_cast<uint8_t>(id));
        Unsigned(module, content.size());
        module.insert(module.end(), content.begin(), content.end());
    };
    const auto i32 = static_cast<uint8_t>(Type::I32);
    // Two types: (i32, i32) -> () and (i32, i32, i32, i32) -> ().
    section(Section::Type, {0x02, 0x60, 0x02, i32, i32, 0x00, 0x60, 0x04, i32, i32, i32, i32, 0x00});
    // env.host, a function of type 1; env.memory, shared, from 0 to 65536 pages.
    const uint8_t host[] = {0x03, 'e', 'n', 'v', 0x04, 'h', 'o', 's', 't', 0x00, 0x01};
    const uint8_t memory[] = {0x03, 'e', 'n',  'v',  0x06, 'm',  'e',  'm', 'o',
                              'r',  'y', 0x02, 0x03, 0x00, 0x80, 0x80, 0x04};
    std::vector<uint8_t> imports = {0x02};
    imports.insert(imports.end(), std::begin(host), std::end(host));
    imports.insert(imports.end(), std::begin(memory), std::end(memory));
    section(Section::Import, imports);
    section(Section::Function, {0x01, 0x00});                           // one function, of type 0
    section(Section::Export, {0x01, 0x03, 'r', 'u', 'n', 0x00, 0x01});  // function 1 as "run"
    std::vector<uint8_t> function = locals;
    const std::size_t codeInFunction = function.size();
    function.insert(function.end(), code.begin(), code.end());
    std::vector<uint8_t> content = {0x01};  // one body
    Unsigned(content, function.size());
    const std::size_t functionAt = content.size();
    content.insert(content.end(), function.begin(), function.end());
    module.push_back(static_cast<uint8_t>(Section::Code));
    Unsigned(module, content.size());
    codeAt = module.size() + functionAt + codeInFunction;
    module.insert(module.end(), content.begin(), content.end());
    return module;
}

}  // namespace marigold::wasm
