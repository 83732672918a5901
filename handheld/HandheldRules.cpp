// The core's rules on the handheld: the kernel's number reader and heap.
#include "HandheldRules.h"

#include "ProgramStore.h"
#include "RimOs.h"

namespace marigold::handheld {
namespace {

void* AllocateText(std::size_t size) { return RimMalloc(static_cast<uint32_t>(size)); }
void ReleaseText(void* block) { RimFree(block); }

}  // namespace

// The number readers are the core's strtol-based ones: RIMOS.EXE's strtol is
// the C library's.
CoreRules HandheldRules() { return CoreRules{ReadBase0LineNumber, ConvertBase10Digits, AllocateText, ReleaseText}; }

}  // namespace marigold::handheld
