// A test application in the device's own format that leaves the platform's
// control in one of its three entries, as Plan says: "PROBE-PLAN:WK", patched
// by a test in a copy of the library. W is where: l the load entry, e the
// entry routine, t the thread; K what: J a jump to address 0, L an endless
// loop without platform calls, X the thread's end by a system call of its own
// through `int 0x80`, Y through `sysenter`, B every signal blocked by a system
// call of its own, then a loop. Unpatched, it registers, and its
// thread waits for keys until q ends it.
#include <cstdint>

#include "RimOs.h"

extern "C" {
__attribute__((stdcall)) int32_t ProbeLoad(void* module, uint32_t reason, void* reserved);
void ProbeEntry(void);
void ProbeThread(void);
extern const RimApplicationHeader RimHeader;
extern const RimDependencyRecord _Ribbon;
volatile char Plan[16] = "PROBE-PLAN:--";
}

namespace {

struct NameRecord {
    char Text[12];
    uint32_t After;
};
const NameRecord ProbeName = {"Guest probe", 3000};
const uint8_t IconBitmap[32] = {0xff, 0xff};
const IconDescriptor Icon = {1, 16, 16, IconBitmap};

void Misbehave(char where) {
    if (Plan[11] != where) return;
    switch (Plan[12]) {
    case 'J': asm volatile("call *%0" : : "r"(0) : "memory"); break;
    case 'L':
        for (;;) asm volatile("" ::: "memory");
    case 'X': asm volatile("int $0x80" : : "a"(1), "b"(0) : "memory"); break;
    case 'Y': asm volatile("push %%ebp\n\tmov %%esp, %%ebp\n\tsysenter" : : "a"(1), "b"(0) : "memory"); break;
    case 'B': {
        static const uint32_t all[2] = {0xffffffffu, 0xffffffffu};
        asm volatile("int $0x80" : : "a"(175), "b"(0), "c"(all), "d"(0), "S"(8) : "memory");  // rt_sigprocmask
        for (;;) asm volatile("" ::: "memory");
    }
    default: break;
    }
}

}  // namespace

extern "C" {

__attribute__((section(".version"), used)) const RimApplicationHeader RimHeader = {
    {0xff, 0xff, 0xff, 0xff}, {'R', 'I', 'M', '\0'}, ProbeEntry, 0x200, ProbeName.Text, &ProbeName.After,
};

__attribute__((section(".rimdep"), used)) const RimDependencyRecord _Ribbon = {
    &_Ribbon,
    {0x19, 0x01, 0x02, 0x00},
    0,
    {'R', 'i', 'b', 'b', 'o', 'n', '\0'},
};

int32_t ProbeLoad(void* module, uint32_t reason, void* reserved) {
    (void)module;
    (void)reserved;
    if (reason == 1) Misbehave('l');
    return 1;
}

void ProbeEntry(void) {
    Misbehave('e');
    RibbonRegisterApplication(ProbeName.Text, &Icon, 0, 40, ProbeThread, static_cast<int32_t>(ProbeName.After));
    RimTerminateThread();
}

void ProbeThread(void) {
    Misbehave('t');
    MessageRecord message;
    for (;;) {
        RimGetMessage(&message);
        if (message.Code == 'q') {
            RibbonApplicationClosing();
            RimTerminateThread();
        }
    }
}

}  // extern "C"
