// Faults of the application in the WebAssembly build: a fault there is a
// trap (an access outside memory, an unreachable instruction) that
// aborts the module, and the runtime around it reports that. There is no
// signal to catch, so nothing needs naming.
#include "GuestFault.h"

namespace rimsim {

void SetGuestName(const std::string&) {}

void SetGuestRange(uintptr_t, uintptr_t, uintptr_t) {}

void InstallGuestFaultHandlers(void (*)()) {}

}  // namespace rimsim
