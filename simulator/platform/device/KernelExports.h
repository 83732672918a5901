// RIMOS.EXE's operations by name, for binding the imports of an application
// library in the device's own executable format: RIM_KERNEL_OPERATIONS
// (RimOs.h) in its order.
#pragma once

#include <cstddef>

namespace rimsim {

struct KernelExport {
    const char* Name;
    void (*Address)(void);  // cast back to the operation's own type by its caller
};

extern const KernelExport KernelExports[];
extern const std::size_t KernelExportCount;

}  // namespace rimsim
