// A small application library for the simulator's tests. It exports the
// records the device looks for, registers through ribbon.dll's ordinal 30 and,
// when started, answers keys:
//   q / Escape  free everything, tell the home screen (ordinal 26), end the thread
//               from deep inside a call stack
//   r           return from the thread routine instead
//   b, v        speaker beep 440 50 50 100; alert with byte 4 = 0x0a
//   s           sleep 1500 and print the ticks
//   m           allocate 10 bytes and keep them (a leak the heap account sees)
//   w, o        save "10 PRINT" to t.bas; print the size and first byte of t.bas
//   W           save 64 KiB of text to big.bas
//   H           hold every file handle (DbGetHandle of 32767 names), then save as w does
//   f           list the "*.bas" files
//   g           print a character that has no glyph (code 0x7e)
//   x           work until a message waits (RimPeekMessage), print how long it took
//   e           loop forever, yielding
//   h           print the display height
//   L           loop forever without calling the platform
//   N, J, U, T, D, O, A
//               faults of the application's own code: a read of address 0, a
//               jump to address 0, an illegal instruction, a breakpoint, a
//               division by zero, a stack overflow, a misaligned access with
//               alignment checking on (a bus error)
//   P           hand LcdPutStringXY a bad text address (a fault inside the platform)
//   X, Y        end the thread by a system call of its own: exit through
//               `int 0x80`, through `sysenter` (i386)
//   B           block every signal by a system call of its own, then loop
//               forever without calling the platform
// The entry routine first looks at Plan (bytes that a test may patch in a
// copy of the library): "PROBE-PLAN:eK" makes it do what key K does (J, L, X,
// Y, B) before it registers.
// Other keys print KEY and the code; other messages print MSG and their words.
// Built with TESTAPP_BREAK set, one of the exported records is wrong; with 6,
// the library has a constructor that creates the file named by the variable
// TESTAPP_MARKER, to show whether any of its code ran.
#include <cstdint>
#include <cstring>

#include "MiniFont.h"
#include "RimOs.h"

namespace {

void ApplicationEntry();
void ApplicationThread();

struct NamedValue {
    char Name[8];
    uint32_t Value;
} __attribute__((packed));

}  // namespace

extern "C" {
// Namespace-scope constants have internal linkage in C++ unless declared extern.
extern const NamedValue ApplicationName;
__attribute__((used)) const NamedValue ApplicationName = {"TestApp", 3000};

#ifndef TESTAPP_BREAK
#define TESTAPP_BREAK 0
#endif

extern const RimApplicationHeader RimHeader;
__attribute__((section(".version"), used)) const RimApplicationHeader RimHeader = {
    {0xff, 0xff, 0xff, TESTAPP_BREAK == 1 ? 0xfe : 0xff},
    {'R', 'I', TESTAPP_BREAK == 2 ? 'N' : 'M', '\0'},
    &ApplicationEntry,
    TESTAPP_BREAK == 3 ? 0x201u : 0x200u,
    ApplicationName.Name,
    reinterpret_cast<const uint32_t*>(reinterpret_cast<const char*>(&ApplicationName) + sizeof ApplicationName.Name)};
extern const RimApplicationHeader _RimHeader __attribute__((alias("RimHeader")));

#if TESTAPP_BREAK != 5
extern const RimDependencyRecord _Ribbon;
__attribute__((section(".rimdep"), used)) const RimDependencyRecord _Ribbon = {
    &_Ribbon, {0x19, 0x01, static_cast<uint8_t>(TESTAPP_BREAK == 4 ? 0x03 : 0x02), 0x00}, 0, "Ribbon"};
#endif
}

#if TESTAPP_BREAK == 6
#include <fcntl.h>
#include <unistd.h>

#include <cstdlib>

__attribute__((constructor)) static void LeaveMarker() {
    if (const char* marker = std::getenv("TESTAPP_MARKER")) {
        const int fd = ::open(marker, O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0600);
        if (fd >= 0) {
            ::close(fd);
        }
    }
}
#endif

// What the entry routine does first: nothing unless a test patched it.
extern "C" {
extern volatile char Plan[16];
__attribute__((used)) volatile char Plan[16] = "PROBE-PLAN:--";
}

namespace {

const uint8_t IconBitmap[32] = {0xe0, 0x07, 0x10, 0x08, 0xc8, 0x17, 0x8c, 0x21, 0x0c, 0x2e, 0x1e,
                                0x5f, 0x3e, 0x40, 0x7e, 0xe0, 0xfe, 0xff, 0xb6, 0x7f, 0xde, 0x60,
                                0x6c, 0x2d, 0xac, 0x36, 0x28, 0x18, 0xf0, 0x0f, 0xe0, 0x07};
const IconDescriptor Icon = {1, 16, 16, IconBitmap};
const FontRecord Font = {0, rimsim::MiniFontFirst,          rimsim::MiniFontLast,          6, 6,
                         4, rimsim::MiniFontColumns.data(), rimsim::MiniFontOffsets.data()};
const uint8_t Alert[9] = {0x32, 0x01, 0x01, 0x01, 0x0a, 0x01, 0x02, 0x02, 0x00};
const RimProcessRecord Process = {ApplicationName.Name, 1, 0};

DisplayConfig Config;
MessageRecord Message;
char Text[64];
void* Block = nullptr;

// Prints in capitals: the test font has glyphs for codes 0x20 to 0x5f only.
void PrintLine(const char* text) {
    char upper[64];
    std::size_t i = 0;
    for (; text[i] != '\0' && i + 1 < sizeof upper; ++i) {
        upper[i] = text[i] >= 'a' && text[i] <= 'z' ? static_cast<char>(text[i] - 'a' + 'A') : text[i];
    }
    upper[i] = '\0';
    LcdPutStringXY(0, Config.Height - 6, upper, -1, 0);
    LcdScroll(6);
}

void Misbehave(int kind);

void ApplicationEntry() {
    if (Plan[11] == 'e') {
        Misbehave(Plan[12]);
    }
    RimTaskYield();
    const auto registerApplication = reinterpret_cast<RibbonRegisterProc>(RibbonOrdinalTable[RIBBON_ORDINAL_REGISTER]);
    registerApplication(ApplicationName.Name, &Icon, 0, 40, &ApplicationThread,
                        static_cast<int32_t>(ApplicationName.Value));
    RimTerminateThread();
}

// The faults, each in a few instructions of its own so that the compiler
// (and a sanitizer) cannot see them coming.
[[gnu::noinline]] void Fault(int kind) {
#if defined(__i386__) || defined(__x86_64__)
    switch (kind) {
    case 'N': {
        long value = 0;
        asm volatile("mov (%1), %0" : "=r"(value) : "r"(static_cast<long*>(nullptr)) : "memory");
        break;
    }
    case 'J': asm volatile("call *%0" : : "r"(static_cast<long>(0)) : "memory"); break;
    case 'U': asm volatile("ud2"); break;
    case 'T': asm volatile("int3"); break;
    case 'D': {
        int quotient = 1, divisor = 0;
        asm volatile("cltd\n\tidivl %1" : "+a"(quotient) : "r"(divisor) : "edx", "cc");
        break;
    }
    case 'A':
        // Alignment checking (the flags' AC bit) makes a misaligned load a bus error.
#if defined(__i386__)
        asm volatile("pushf\n\torl $0x40000, (%%esp)\n\tpopf\n\tmov 1(%%esp), %%eax" : : : "eax", "memory", "cc");
#else
        asm volatile("pushf\n\torq $0x40000, (%%rsp)\n\tpopf\n\tmov 1(%%rsp), %%eax" : : : "eax", "memory", "cc");
#endif
        break;
    default: break;
    }
#else
    (void)kind;
#endif
}

// Ways of leaving the platform's control: the thread's end by a system call
// of its own (exit, number 1 in i386's table), signals blocked by one (all of
// them, through rt_sigprocmask), an endless loop without calls, a jump to 0.
[[gnu::noinline]] void Misbehave(int kind) {
    switch (kind) {
    case 'J':
    case 'N':
    case 'U':
    case 'T':
    case 'D':
    case 'A': Fault(kind); break;
    case 'L':
        for (;;) {
            asm volatile("" ::: "memory");
        }
#if defined(__i386__)
    case 'X': asm volatile("int $0x80" : : "a"(1), "b"(0) : "memory"); break;
    case 'Y':
        // sysenter takes the user stack from ebp (as the system's own
        // entry sequence leaves it); the call does not come back.
        asm volatile("push %%ebp\n\tmov %%esp, %%ebp\n\tsysenter" : : "a"(1), "b"(0) : "memory");
        break;
    case 'B': {
        static const uint32_t all[2] = {0xffffffffu, 0xffffffffu};
        asm volatile("int $0x80" : : "a"(175), "b"(0), "c"(all), "d"(0), "S"(8) : "memory");
        for (;;) {
            asm volatile("" ::: "memory");
        }
    }
#elif defined(__x86_64__)
    case 'X':
    case 'Y': asm volatile("syscall" : : "a"(60), "D"(0) : "rcx", "r11", "memory"); break;
    case 'B': {
        static const uint64_t all = ~0ULL;
        register long size asm("r10") = 8;
        asm volatile("syscall" : : "a"(14), "D"(0), "S"(&all), "d"(0), "r"(size) : "rcx", "r11", "memory");
        for (;;) {
            asm volatile("" ::: "memory");
        }
    }
#endif
    default: break;
    }
}

// Recurses until the stack runs out; each frame really uses its memory.
volatile int OverflowLimit = -1;
[[gnu::noinline]] int Overflow(int depth) {
    if (depth == OverflowLimit) {
        return 0;
    }
    volatile char frame[1024];
    frame[0] = static_cast<char>(depth);
    asm volatile("" : : "r"(frame) : "memory");
    return Overflow(depth + 1) + frame[0];
}

// Ends the thread from several frames down. Ending returns to the task's
// start without unwinding these frames, so they hold nothing that needs
// cleaning up, only stack memory.
void QuitFromDepth(int depth) {
    if (depth < 0) {
        return;
    }
    char frame[100] = {};
    asm volatile("" : : "r"(frame) : "memory");  // the frame is really there
    if (depth > 0) {
        QuitFromDepth(depth - 1);
        return;  // never reached
    }
    reinterpret_cast<RibbonClosingProc>(RibbonOrdinalTable[RIBBON_ORDINAL_CLOSING])();
    RimTerminateThread();
}

void ApplicationThread() {
    RimSetPID(&Process);
    LcdGetConfig(&Config);
    Block = RimMalloc(100);
    LcdReplaceFont(2, &Font);
    LcdSetCurrentFont(2);
    PrintLine("TESTAPP READY");
    for (;;) {
        RimGetMessage(&Message);
        if (Message.Event != RIM_EVENT_KEY_DOWN) {
            RimSprintf(Text, 64, "MSG %d %d %d %d", Message.Device, Message.Event, Message.Code, Message.Data[3]);
            PrintLine(Text);
            continue;
        }
        switch (Message.Code) {
        case 27:
        case 'q':
            RimFree(Block);
            QuitFromDepth(20);
            break;
        case 'r': RimFree(Block); return;
        case 'b': RimSpeakerBeep(440, 50, 50, 100); break;
        case 'v': RimTestAlert(1, Alert); break;
        case 's':
            RimSleep(1500);
            RimSprintf(Text, 64, "TICKS %u", RimGetTicks());
            PrintLine(Text);
            break;
        case 'm': RimMalloc(10); break;
        case 'H':
            for (int i = 0; i < 32767; ++i) {
                RimSprintf(Text, 64, "held%d", i);
                DbGetHandle(Text);
            }
            [[fallthrough]];
        case 'w': {
            const RimDescriptor descriptor = DbFileOpen(DbGetHandle("t.bas"), 256);
            DbFileWrite(descriptor, "10 PRINT\n", 9);
            DbFileClose(descriptor, 1);
            break;
        }
        case 'W': {
            const RimDescriptor descriptor = DbFileOpen(DbGetHandle("big.bas"), 256);
            static char Line[64];
            for (std::size_t i = 0; i < sizeof Line; ++i) {
                Line[i] = i + 1 == sizeof Line ? '\n' : 'x';
            }
            for (int i = 0; i < 1024; ++i) {
                DbFileWrite(descriptor, Line, sizeof Line);
            }
            DbFileClose(descriptor, 1);
            break;
        }
        case 'o': {
            const RimHandle handle = DbGetHandle("t.bas");
            const RimDescriptor descriptor = DbFileOpen(handle, 256);
            char first = 0;
            DbFileRead(descriptor, &first, 1);
            RimSprintf(Text, 64, "SIZE %d FIRST %d", DbSize(handle, 1), first);
            DbFileClose(descriptor, 1);
            PrintLine(Text);
            break;
        }
        case 'f':
            for (RimHandle h = DbFindNext(-1, "*.bas"); h >= 0; h = DbFindNext(h, "*.bas")) {
                RimSprintf(Text, 63, "%5d %s", DbSize(h, 1), DbName(h));
                PrintLine(Text);
            }
            break;
        case 'x': {
            int steps = 0;
            while (RimPeekMessage() == 0 && steps < 1000000) {
                ++steps;
            }
            RimSprintf(Text, 64, "STOPPED AFTER %d", steps);
            PrintLine(Text);
            break;
        }
        case 'e':
            for (;;) {
                RimTaskYield();
            }
        case 'g':
            LcdPutStringXY(0, Config.Height - 6, "A~B", -1, 0);
            LcdScroll(6);
            break;
        case 'h':
            RimSprintf(Text, 64, "HEIGHT %d", Config.Height);
            PrintLine(Text);
            break;
        case 'L':
            for (;;) {
                asm volatile("" ::: "memory");
            }
        case 'N':
        case 'J':
        case 'U':
        case 'T':
        case 'D':
        case 'A':
        case 'X':
        case 'Y':
        case 'B': Misbehave(Message.Code); break;
        case 'O': Overflow(0); break;
        case 'P': LcdPutStringXY(0, 0, reinterpret_cast<const char*>(16), -1, 0); break;
        default: RimSprintf(Text, 64, "KEY %d", Message.Code); PrintLine(Text);
        }
    }
}

}  // namespace
