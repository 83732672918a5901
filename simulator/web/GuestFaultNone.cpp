// Faults of the application in the WebAssembly build: a fault there is a
// trap (an access outside memory, an unreachable instruction) that
// aborts the module, and the runtime around it reports that. There is no
// signal to catch, so nothing needs naming.
#include "GuestFault.h"

#include <unistd.h>

#include <cstdio>

namespace rimsim {

void SetGuestName(const std::string&) {}

void SetGuestRange(uintptr_t, uintptr_t, uintptr_t) {}

void InstallGuestFaultHandlers(void (*)()) {}

// No system call of the application's own can end a thread here; kept for
// the device's callback all the same.
void ReportLostThread(const char* what, const char* how) {
    std::fprintf(stderr, "rimsim: the application failed: %s %s\n", what, how);
    ::_exit(GuestFaultStatus);
}

}  // namespace rimsim
