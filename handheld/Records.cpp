// The exported header and dependency records, each alone in its own section,
// and the name and icon that registration hands to the home screen.
#include "Records.h"

#include <cstddef>

using marigold::handheld::ApplicationNameRecord;

static_assert(offsetof(ApplicationNameRecord, After) == 12, "3000 follows the name's zero byte directly");
static_assert(sizeof(ApplicationNameRecord) == 16);

extern "C" {

const ApplicationNameRecord ApplicationName = {"Marigold 40", 3000};

const uint8_t IconBitmap[32] = {
    0xe0, 0x07, 0x10, 0x08, 0xc8, 0x17, 0x8c, 0x21, 0x0c, 0x2e, 0x1e, 0x5f, 0x3e, 0x40, 0x7e, 0xe0,
    0xfe, 0xff, 0xb6, 0x7f, 0xde, 0x60, 0x6c, 0x2d, 0xac, 0x36, 0x28, 0x18, 0xf0, 0x0f, 0xe0, 0x07,
};

const IconDescriptor ApplicationIcon = {1, 16, 16, IconBitmap};

__attribute__((section(".version"), used)) const RimApplicationHeader RimHeader = {
    {0xff, 0xff, 0xff, 0xff}, {'R', 'I', 'M', '\0'},  ApplicationEntry, 0x200,
    ApplicationName.Text,     &ApplicationName.After,
};

// The same record under its second name (in the device's own format the
// module-definition file makes the alias).
#if !defined(_WIN32)
MARIGOLD_EXPORT extern const RimApplicationHeader _RimHeader __attribute__((alias("RimHeader")));
#endif

__attribute__((section(".rimdep"), used)) const RimDependencyRecord _Ribbon = {
    &_Ribbon,
    {0x19, 0x01, 0x02, 0x00},
    0,
    {'R', 'i', 'b', 'b', 'o', 'n', '\0'},
};

}  // extern "C"
