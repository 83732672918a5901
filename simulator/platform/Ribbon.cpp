// ribbon.dll: the home-screen module. Its entries are reached by ordinal
// only, through RibbonOrdinalTable; 30 registers an application, 26 is told
// when an application quits.
#include <cstddef>
#include <cstdio>
#include <cstdlib>
#include <tuple>

#include "Device.h"
#include "RimOs.h"

namespace {

rimsim::Device& Dev() {
    rimsim::Device* device = rimsim::Device::Current();
    if (device == nullptr) {
        std::fputs("ribbon.dll: called with no device\n", stderr);
        std::abort();
    }
    device->EnterCall();
    return *device;
}

RIM_ENTRY_POINT int32_t RegisterApplication(const char* name, const IconDescriptor* icon, int32_t a, int32_t b,
                                            void (*thread)(void), int32_t c) {
    const rimsim::OperationScope scope("ribbon#30", RIMSIM_CALLER);
    rimsim::Device& d = Dev();
    d.Trace(
        "ribbon#30",
        std::tuple(name, rimsim::trace::Record{icon, sizeof(IconDescriptor), {offsetof(IconDescriptor, Bitmap), -1}}, a,
                   b, rimsim::trace::Given{thread != nullptr}, c),
        0);
    rimsim::Registration registration;
    registration.Name = name != nullptr ? name : "";
    registration.NameAddress = name;
    registration.Icon = icon;
    registration.A = a;
    registration.B = b;
    registration.Thread = thread;
    registration.C = c;
    d.Register(registration);
    return 0;
}

RIM_ENTRY_POINT int32_t ApplicationClosing(void) {
    const rimsim::OperationScope scope("ribbon#26", RIMSIM_CALLER);
    rimsim::Device& d = Dev();
    d.Trace("ribbon#26", std::tuple(), 0);
    d.Closing();
    return 0;
}

}  // namespace

static constexpr RibbonRegisterProc RegisterEntry = &RegisterApplication;
static constexpr RibbonClosingProc ClosingEntry = &ApplicationClosing;

// Ordinal linking in one place: the entry of ordinal n is element n, null
// where the module exports nothing. Each entry is cast back to its own
// procedure type (RibbonRegisterProc, RibbonClosingProc) by its caller.
// clang-format off
extern "C" const RibbonProc RibbonOrdinalTable[RIBBON_ORDINAL_COUNT] = {
    nullptr, nullptr, nullptr, nullptr, nullptr, nullptr, nullptr, nullptr,
    nullptr, nullptr, nullptr, nullptr, nullptr, nullptr, nullptr, nullptr,
    nullptr, nullptr, nullptr, nullptr, nullptr, nullptr, nullptr, nullptr,
    nullptr, nullptr, reinterpret_cast<RibbonProc>(ClosingEntry), nullptr,  // 24-27
    nullptr, nullptr, reinterpret_cast<RibbonProc>(RegisterEntry), nullptr,  // 28-31
    nullptr, nullptr, nullptr, nullptr, nullptr, nullptr, nullptr, nullptr,
    nullptr, nullptr, nullptr, nullptr, nullptr, nullptr, nullptr, nullptr,
    nullptr, nullptr, nullptr, nullptr, nullptr, nullptr, nullptr, nullptr,
    nullptr, nullptr, nullptr, nullptr, nullptr, nullptr, nullptr, nullptr,
};
// clang-format on
