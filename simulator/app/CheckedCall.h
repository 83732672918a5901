// Calls code of an application library and looks at what it leaves behind:
// the registers the calling convention says it must keep (ebx, esi, edi,
// ebp) and the stack pointer. The wrapper puts them back itself whatever the
// callee did, so a library that breaks the convention is refused instead of
// crashing the simulator after the call returns.
#pragma once

#include <cstdint>
#include <string>

namespace rimsim {

// The call and what the registers held before and after it. i386 only.
struct CheckedCall {
    uint32_t Function = 0;  // the address called
    uint32_t Count = 0;     // arguments pushed, at most 3, Args[0] last (so first on the stack)
    uint32_t Args[3] = {};
    uint32_t Result = 0;      // eax after the call
    uint32_t Before[5] = {};  // ebx, esi, edi, ebp, esp (esp on entry to the wrapper)
    uint32_t After[5] = {};
};

// Makes the call (CheckedCall.S). The callee may be stdcall (it pops its
// arguments) or cdecl; ChangedRegisters is told which.
extern "C" void rimsim_checked_call(CheckedCall* call);

// Empty when the callee kept every register it must keep; else their names
// ("ebx", "the stack pointer (12 bytes off)", ...), in one text.
std::string ChangedRegisters(const CheckedCall& call, bool calleePopsArguments);

}  // namespace rimsim
