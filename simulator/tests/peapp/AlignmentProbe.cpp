// A test application in the device's own format, built like Marigold40.dll to
// keep only 4-byte stack alignment. Its entry registers it; its thread calls
// every platform operation four times, from stacks misaligned by 0, 4, 8 and
// 12 bytes from the 16 the host's code assumes, with RimSprintf in each format
// the application uses; results come back through RimSprintf into the trace.
// Then it tells the home screen and ends its thread, from a misaligned stack too.
#include <cstdint>

#include "RimOs.h"

// Calls routine(argument) with the stack misaligned by `misalignment` bytes.
extern "C" void CallOnMisalignedStack(void (*routine)(void*), void* argument, uint32_t misalignment);
asm(R"(
    .text
    .globl _CallOnMisalignedStack
_CallOnMisalignedStack:
    push %ebp
    mov %esp, %ebp
    mov 8(%ebp), %eax
    mov 12(%ebp), %ecx
    and $-16, %esp
    sub 16(%ebp), %esp
    sub $12, %esp
    push %ecx
    call *%eax
    mov %ebp, %esp
    pop %ebp
    ret
)");

extern "C" {
void ProbeEntry(void);
[[noreturn]] void ProbeThread(void);
// The exported records.
extern const RimApplicationHeader RimHeader;
extern const RimDependencyRecord _Ribbon;
}

namespace {

struct NameRecord {
    char Text[16];
    uint32_t After;
};
const NameRecord ProbeName = {"Alignment probe", 3000};
const uint8_t IconBitmap[32] = {0xff, 0xff};
const IconDescriptor Icon = {1, 16, 16, IconBitmap};
const uint8_t Glyph[4] = {0x1f, 0x05, 0x1f, 0x00};
const uint16_t GlyphOffsets[2] = {0, 4};
const FontRecord Font = {0, 'A', 'A', 6, 6, 4, Glyph, GlyphOffsets};
const uint8_t Alert[9] = {0x32, 0x01, 0x01, 0x01, 0x0a, 0x01, 0x02, 0x02, 0x00};

void EveryOperation(void*) {
    char text[64];
    RimProcessRecord process = {ProbeName.Text, 1, 0};
    RimSetPID(&process);
    DisplayConfig config;
    LcdGetConfig(&config);
    RimFree(RimMalloc(64));
    RimSprintf(text, 64, "%d", static_cast<int>(RimGetTicks()));
    RimSleep(5);
    RimSpeakerBeep(440, 50, 50, 100);
    RimTestAlert(1, Alert);

    // The formats of the application: a printed number, a saved line (whole
    // and in parts), a listed line, a file with its size.
    RimSprintf(text, 64, "%d", static_cast<int>(-2147483647 - 1));
    RimSprintf(text, 64, "%d %s\n", 10, "print 1");
    RimSprintf(text, 64, "%d ", 20);
    RimSprintf(text, 64, " %d %s\n", 30, "x");
    RimSprintf(text, 40, "%5d %s", 123, "a.bas");

    const char* number = "  0x1fz";
    char* end = nullptr;
    const long value = strtol(number, &end, 0);
    RimSprintf(text, 64, "strtol %d %d", static_cast<int>(value), static_cast<int>(end - number));

    LcdReplaceFont(2, &Font);
    LcdSetCurrentFont(2);
    LcdPutStringXY(0, config.Height - 6, "A", -1, 0);
    LcdPutStringXY(-1, -1, " ", 1, 2);
    LcdClearToEndOfLine();
    LcdScroll(6);
    LcdForceRefresh();

    RimSprintf(text, 64, "peek %d", static_cast<int>(RimPeekMessage()));
    MessageRecord message;
    const int32_t got = RimGetMessage(&message);
    RimSprintf(text, 64, "message %d %d %d %d", static_cast<int>(got), static_cast<int>(message.Device),
               static_cast<int>(message.Event), static_cast<int>(message.Code));

    RimDescriptor descriptor = DbFileOpen(DbGetHandle("probe.bas"), 256);
    DbFileWrite(descriptor, "ab", 2);
    DbFileClose(descriptor, 1);
    const RimHandle found = DbFindNext(-1, "*.bas");
    RimSprintf(text, 64, "found %s %d %d", DbName(found), static_cast<int>(DbSize(found, 1)),
               static_cast<int>(DbFindNext(found, "*.bas")));
    descriptor = DbFileOpen(DbGetHandle("probe.bas"), 256);
    char byte = 0;
    const int32_t read = DbFileRead(descriptor, &byte, 1);
    DbFileClose(descriptor, 1);
    RimSprintf(text, 64, "read %d %d", static_cast<int>(read), static_cast<int>(byte));
    RimSprintf(text, 64, "delete %d", static_cast<int>(DbDelete("probe.bas")));
    RimTaskYield();
}

void Register(void*) {
    RimTaskYield();
    RibbonRegisterApplication(ProbeName.Text, &Icon, 0, 40, ProbeThread, static_cast<int32_t>(ProbeName.After));
}

void EndThread(void*) { RimTerminateThread(); }

void Quit(void*) {
    RibbonApplicationClosing();
    RimTerminateThread();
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

void ProbeEntry(void) {
    CallOnMisalignedStack(Register, nullptr, 4);
    CallOnMisalignedStack(EndThread, nullptr, 8);  // never returns
    __builtin_trap();
}

void ProbeThread(void) {
    const uint32_t misalignments[] = {0, 4, 8, 12};
    for (const uint32_t misalignment : misalignments) CallOnMisalignedStack(EveryOperation, nullptr, misalignment);
    CallOnMisalignedStack(Quit, nullptr, 12);  // never returns
    __builtin_trap();
}

}  // extern "C"
