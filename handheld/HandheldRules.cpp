// The core's rules on the handheld: the kernel's number reader and heap.
#include "HandheldRules.h"

#include <algorithm>
#include <cstdint>

#include "RimOs.h"

namespace marigold::handheld {
namespace {

int32_t ClampToInt32(long value) {
    const int64_t wide = value;
    return static_cast<int32_t>(std::clamp<int64_t>(wide, INT32_MIN, INT32_MAX));
}

void* AllocateText(std::size_t size) { return RimMalloc(static_cast<uint32_t>(size)); }
void ReleaseText(void* block) { RimFree(block); }

}  // namespace

int32_t ReadBase0LineNumber(const char* line) { return ClampToInt32(strtol(line, nullptr, 0)); }

int32_t ConvertBase10Digits(const char* digits, const char** end) {
    char* stop = nullptr;
    const long value = strtol(digits, &stop, 10);
    *end = stop;
    return ClampToInt32(value);
}

CoreRules HandheldRules() { return CoreRules{ReadBase0LineNumber, ConvertBase10Digits, AllocateText, ReleaseText}; }

}  // namespace marigold::handheld
