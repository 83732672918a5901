// Loads an application library the way the device does: finds the exported
// RimHeader and _Ribbon records and checks their fixed bytes.
#pragma once

#include <string>

#include "RimOs.h"

namespace rimsim {

struct LoadedApplication {
    void* Library = nullptr;  // stays loaded for the rest of the process
    const RimApplicationHeader* Header = nullptr;
    const RimDependencyRecord* Dependency = nullptr;
};

// Checks the records of a library already in memory. Empty: they pass;
// otherwise what is wrong, for the user.
std::string CheckHeader(const RimApplicationHeader* header);
std::string CheckDependency(const RimDependencyRecord* dependency);

// Loads and checks; on failure returns false with a message in *error.
bool LoadApplication(const std::string& path, LoadedApplication* loaded, std::string* error);

}  // namespace rimsim
