// Pages for native code in tests: the system's, with refusals on request.
// In WebAssembly the engine holds the code and the compiler asks for no
// pages: the memory is empty there, and there is nothing to refuse.
#pragma once

#ifndef __EMSCRIPTEN__
#include <sys/mman.h>
#endif

#include <cstddef>

#include "Native.h"

namespace marigold::test {

// How the next requests fare: -1 never refused; n: the n+1st and later calls
// of that function are refused.
struct CodeMemoryRefusals {
    int ReserveAfter = -1;
    int ProtectAfter = -1;
};
inline CodeMemoryRefusals codeMemoryRefusals;
inline int reserveCalls = 0;
inline int protectCalls = 0;

inline CodeMemory TestCodeMemory() {
#ifdef __EMSCRIPTEN__
    return CodeMemory{nullptr, nullptr, nullptr};
#else
    return CodeMemory{
        [](std::size_t size) -> void* {
            if (codeMemoryRefusals.ReserveAfter >= 0 && reserveCalls++ >= codeMemoryRefusals.ReserveAfter) {
                return nullptr;
            }
            void* block = mmap(nullptr, size, PROT_READ | PROT_WRITE, MAP_PRIVATE | MAP_ANONYMOUS, -1, 0);
            return block == MAP_FAILED ? nullptr : block;
        },
        [](void* start, std::size_t size, bool executable) {
            if (codeMemoryRefusals.ProtectAfter >= 0 && protectCalls++ >= codeMemoryRefusals.ProtectAfter) {
                return false;
            }
            return mprotect(start, size, executable ? PROT_READ | PROT_EXEC : PROT_READ | PROT_WRITE) == 0;
        },
        [](void* start, std::size_t size) { munmap(start, size); },
    };
#endif
}

// Refusals as given for the life of a test, then none again.
class RefuseCodeMemory {
public:
    explicit RefuseCodeMemory(CodeMemoryRefusals refusals) {
        codeMemoryRefusals = refusals;
        reserveCalls = 0;
        protectCalls = 0;
    }
    ~RefuseCodeMemory() { codeMemoryRefusals = {}; }
    RefuseCodeMemory(const RefuseCodeMemory&) = delete;
    RefuseCodeMemory& operator=(const RefuseCodeMemory&) = delete;
};

}  // namespace marigold::test
