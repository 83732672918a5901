// Faults in the application's code: the signal handlers that name the fault
// and its offset in the library, restore the terminal and end the simulator.
#include "GuestFault.h"

#include <signal.h>
#include <ucontext.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <cstring>
#include <iterator>

#include "TaskSet.h"

namespace rimsim {

namespace {

struct Library {
    char Name[128] = "the library";
    uintptr_t Start = 0;
    uintptr_t End = 0;
    uintptr_t Base = 0;
};

Library Guest;
void (*Restore)() = nullptr;

constexpr int Caught[] = {SIGSEGV, SIGBUS, SIGILL, SIGFPE, SIGTRAP};
struct sigaction Previous[std::size(Caught)];

std::size_t Slot(int signal) {
    std::size_t slot = 0;
    while (slot + 1 < std::size(Caught) && Caught[slot] != signal) {
        ++slot;
    }
    return slot;
}

// Appends to a fixed buffer without allocating; keeps the zero at the end.
class Line {
public:
    Line(char* out, std::size_t size) : out_(out), size_(size) { out_[0] = '\0'; }
    Line& Text(const char* text) {
        while (*text != '\0' && used_ + 1 < size_) {
            out_[used_++] = *text++;
        }
        out_[used_] = '\0';
        return *this;
    }
    Line& Hex(uintptr_t value) {
        char digits[2 + 2 * sizeof(uintptr_t) + 1];
        std::size_t at = sizeof digits - 1;
        digits[at] = '\0';
        do {
            digits[--at] = "0123456789abcdef"[value & 0xf];
            value >>= 4;
        } while (value != 0);
        digits[--at] = 'x';
        digits[--at] = '0';
        return Text(digits + at);
    }
    // An address in the library as NAME+OFFSET, else as it is.
    Line& Place(uintptr_t address) {
        if (Guest.End != 0 && address >= Guest.Start && address < Guest.End) {
            return Text(Guest.Name).Text("+").Hex(address - Guest.Base);
        }
        return Hex(address).Text(" (outside the library)");
    }

private:
    char* out_;
    std::size_t size_;
    std::size_t used_ = 0;
};

const char* FaultName(const FaultFacts& facts) {
    switch (facts.Signal) {
    case SIGSEGV: return facts.StackOverflow ? "stack overflow" : "segmentation fault (bad memory access)";
    case SIGBUS: return "bus error (bad memory access)";
    case SIGILL: return "illegal instruction";
    case SIGTRAP: return "breakpoint trap";
    case SIGFPE:
        switch (facts.Code) {
        case FPE_INTDIV: return "division by zero";
        case FPE_INTOVF: return "integer overflow";
        default: return "arithmetic fault";
        }
    default: return "fault";
    }
}

uintptr_t ProgramCounter(const void* context) {
    const auto* machine = &static_cast<const ucontext_t*>(context)->uc_mcontext;
#if defined(__i386__)
    return static_cast<uintptr_t>(machine->gregs[REG_EIP]);
#elif defined(__x86_64__)
    return static_cast<uintptr_t>(machine->gregs[REG_RIP]);
#else
    (void)machine;
    return 0;
#endif
}

void Write(const char* text) {
    std::size_t left = std::strlen(text);
    while (left > 0) {
        const ssize_t put = ::write(STDERR_FILENO, text, left);
        if (put <= 0) {
            return;
        }
        text += put;
        left -= static_cast<std::size_t>(put);
    }
}

void OnFault(int signal, siginfo_t* info, void* context) {
    // A fault with alignment checking on (the flags' AC bit) would otherwise
    // fault again in this handler's own misaligned accesses.
#if defined(__i386__)
    asm volatile("pushf\n\tandl $~0x40000, (%%esp)\n\tpopf" : : : "memory", "cc");
#elif defined(__x86_64__)
    asm volatile("pushf\n\tandq $~0x40000, (%%rsp)\n\tpopf" : : : "memory", "cc");
#endif
    FaultFacts facts;
    facts.Signal = signal;
    facts.Code = info->si_code;
    facts.Pc = ProgramCounter(context);
    if (signal == SIGTRAP && facts.Pc != 0) {
        --facts.Pc;  // the breakpoint instruction itself, not the one after it
    }
    const bool sent = info->si_code <= 0;  // kill(), tgkill(), sigqueue(): not a fault of any code
    TaskSet::Task* const task = TaskSet::Current();
    const bool inGuest = Guest.End != 0 && facts.Pc >= Guest.Start && facts.Pc < Guest.End;
    if (sent || (task == nullptr && !inGuest)) {
        // Not the application's: the simulator's own fault, or a signal sent
        // from outside. The terminal is put back, then the signal does what
        // it does by default.
        if (Restore != nullptr) {
            Restore();
        }
        // The handler there was before (a sanitizer's, or the default action).
        ::sigaction(signal, &Previous[Slot(signal)], nullptr);
        if (sent) {
            ::raise(signal);
        }
        return;  // the instruction faults again, now with that handler
    }
    if (signal == SIGSEGV || signal == SIGBUS) {
        facts.Address = reinterpret_cast<uintptr_t>(info->si_addr);
    }
    if (task != nullptr) {
        facts.Operation = task->Operation.load(std::memory_order_acquire);
        facts.Caller = reinterpret_cast<uintptr_t>(task->Caller.load(std::memory_order_relaxed));
        constexpr uintptr_t Margin = 64 * 1024;
        facts.StackOverflow = signal == SIGSEGV && task->StackLow != 0 && facts.Address + Margin >= task->StackLow &&
                              facts.Address < task->StackLow + 8192;
    }
    if (Restore != nullptr) {
        Restore();
    }
    char line[512];
    FormatFault(facts, line, sizeof line);
    Write(line);
    ::_exit(GuestFaultStatus);
}

}  // namespace

void ReportLostThread(const char* what, const char* how) {
    static std::atomic<bool> reported{false};
    if (reported.exchange(true)) {
        // Another thread is reporting: it ends the process.
        for (;;) {
            ::pause();
        }
    }
    if (Restore != nullptr) {
        Restore();
    }
    char line[512];
    Line(line, sizeof line).Text("rimsim: the application failed: ").Text(what).Text(" ").Text(how).Text("\n");
    Write(line);
    ::_exit(GuestFaultStatus);
}

void SetGuestName(const std::string& name) {
    const std::size_t length = std::min(name.size(), sizeof Guest.Name - 1);
    std::memcpy(Guest.Name, name.data(), length);
    Guest.Name[length] = '\0';
}

void SetGuestRange(uintptr_t start, uintptr_t end, uintptr_t base) {
    Guest.Start = start;
    Guest.End = end;
    Guest.Base = base;
}

void FormatFault(const FaultFacts& facts, char* out, std::size_t size) {
    Line line(out, size);
    line.Text("rimsim: the application failed: ").Text(FaultName(facts));
    if (facts.Operation != nullptr) {
        line.Text(" in the platform operation ").Text(facts.Operation).Text(", called from ").Place(facts.Caller);
    } else {
        line.Text(" at ").Place(facts.Pc);
    }
    if (facts.Signal == SIGSEGV || facts.Signal == SIGBUS) {
        line.Text(" (address ").Hex(facts.Address).Text(")");
    }
    line.Text("\n");
}

void InstallGuestFaultHandlers(void (*restore)()) {
    Restore = restore;
    static uint8_t alternate[TaskSet::SignalStackSize];
    stack_t stack{};
    stack.ss_sp = alternate;
    stack.ss_size = sizeof alternate;
    sigaltstack(&stack, nullptr);
    struct sigaction action {};
    action.sa_sigaction = &OnFault;
    action.sa_flags = SA_SIGINFO | SA_ONSTACK;
    sigemptyset(&action.sa_mask);
    for (std::size_t slot = 0; slot < std::size(Caught); ++slot) {
        sigaction(Caught[slot], &action, &Previous[slot]);
    }
}

}  // namespace rimsim
