// The machine that runs compiled code.
#include "Code.h"

#include "Threaded.h"

namespace marigold {

// Threaded (Threaded.h): each handler ends in its own jump to the next
// instruction's, through a table in OpCode order. Otherwise a switch in a
// loop. Only these macros differ between the two.
#if MARIGOLD_THREADED_DISPATCH
#define MARIGOLD_OP_TABLE                                         \
    static const void* const Machine[] = MARIGOLD_MACHINE_LABELS; \
    static_assert(sizeof Machine / sizeof Machine[0] == static_cast<std::size_t>(OpCode::RemainderVV) + 1);
#define MARIGOLD_OP_DISPATCH(code) goto* Machine[static_cast<uint8_t>(code)];
#define MARIGOLD_OP_CASE(code) Op##code:
#define MARIGOLD_OP_BREAK goto* Machine[static_cast<uint8_t>((++in)->Code)]
#else
#define MARIGOLD_OP_TABLE
#define MARIGOLD_OP_DISPATCH(code) switch (code)
#define MARIGOLD_OP_CASE(code) case OpCode::code:
#define MARIGOLD_OP_BREAK \
    ++in;                 \
    continue
#endif

MARIGOLD_LABEL_ADDRESSES_BEGIN

int32_t RunCompiledCode(const Instruction* code, const int32_t* variables) {
    int32_t stack[CompiledStackDepth + 1];
    int32_t* top = stack;  // next free entry
    int32_t acc = 0;
    const Instruction* in = code;
    MARIGOLD_OP_TABLE
    for (;;) {
        MARIGOLD_OP_DISPATCH(in->Code) {
            MARIGOLD_OP_CASE(End) return acc;
            MARIGOLD_MACHINE_HANDLERS
        }
    }
}

MARIGOLD_LABEL_ADDRESSES_END

#undef MARIGOLD_OP_BREAK
#undef MARIGOLD_OP_CASE
#undef MARIGOLD_OP_DISPATCH
#undef MARIGOLD_OP_TABLE

}  // namespace marigold
