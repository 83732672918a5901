// The core's rules on the handheld: the kernel's number reader and heap.
#pragma once

#include "CoreState.h"

namespace marigold::handheld {

// Line numbers as strtol reads them in base 0 (010 is 8, 0x1f is 31), digit
// runs in base 10, program texts in RimMalloc blocks. Results beyond 32 bits
// are clamped, so a 64-bit build reads numbers as the device does.
CoreRules HandheldRules();

}  // namespace marigold::handheld
