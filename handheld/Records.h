// The records through which the system finds, registers and shows the application.
#pragma once

#include <cstdint>

#include "RimOs.h"

namespace marigold::handheld {

// The name and the 32-bit value 3000 directly behind it, with no gap.
struct ApplicationNameRecord {
    char Text[12];   // "Marigold 40" and a zero byte
    uint32_t After;  // 3000
};

}  // namespace marigold::handheld

extern "C" {
extern const marigold::handheld::ApplicationNameRecord ApplicationName;
extern const uint8_t IconBitmap[32];          // 16 x 16, two bytes a row
extern const IconDescriptor ApplicationIcon;  // 1, 16, 16, IconBitmap
// Exported: the header the system looks for (also as _RimHeader) and the
// module the application depends on.
// (In the device's own format the module-definition file names the exports.)
#if defined(_WIN32)
#define MARIGOLD_EXPORT
#else
#define MARIGOLD_EXPORT __attribute__((visibility("default")))
#endif
MARIGOLD_EXPORT extern const RimApplicationHeader RimHeader;
MARIGOLD_EXPORT extern const RimDependencyRecord _Ribbon;

void ApplicationEntry(void);
[[noreturn]] void ApplicationThread(void);
}
