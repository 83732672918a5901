// A fault in the application's code (a bad address, an illegal instruction,
// a division by zero, a breakpoint, a stack overflow) ends the simulator with
// one line naming the fault and where it happened, the terminal restored,
// and exit status GuestFaultStatus, instead of killing it by the signal.
#pragma once

#include <cstddef>
#include <cstdint>
#include <string>

namespace rimsim {

// The exit status after a fault of the application.
constexpr int GuestFaultStatus = 3;

// The application library's name and where it lies in memory, for naming
// addresses as NAME+OFFSET (offsets from `base`: the image for a PE library,
// the load bias for an ELF one). The loader sets the place before anything
// of the library runs.
void SetGuestName(const std::string& name);
void SetGuestRange(uintptr_t start, uintptr_t end, uintptr_t base);

// Catches SIGSEGV, SIGBUS, SIGILL, SIGFPE and SIGTRAP on an alternate stack
// (each task of the device has one; this gives the calling thread one).
// `restore` is called before the report (the terminal front end's restore);
// it must be safe in a signal handler.
void InstallGuestFaultHandlers(void (*restore)());

// A thread of the application out of the platform's reach: one that ended by
// a system call of its own (an `int 0x80` or `sysenter` exit), or one that
// cannot be stopped (it blocks the simulator's signals by one). One line,
// "WHAT HOW" (such as "the application's thread" and "ended by ..."), the
// terminal restored, and exit status GuestFaultStatus. Any thread may call
// it; the first call reports.
[[noreturn]] void ReportLostThread(const char* what, const char* how);

struct FaultFacts {
    int Signal = 0;
    int Code = 0;           // si_code
    uintptr_t Address = 0;  // si_addr: the bad address of SIGSEGV and SIGBUS
    uintptr_t Pc = 0;       // the faulting instruction
    bool StackOverflow = false;
    const char* Operation = nullptr;  // the platform operation running on the application's behalf
    uintptr_t Caller = 0;             // where the application called it
};

// The report's line, with its line feed, into `out` (at most `size` bytes,
// always terminated); safe in a signal handler.
void FormatFault(const FaultFacts& facts, char* out, std::size_t size);

}  // namespace rimsim
