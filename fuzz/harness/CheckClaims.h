// Holds each finding of the checker against what the core does when it runs
// the program: a value, a range of random results, a printed text, where a
// jump lands, a run that stops with a message.
#pragma once

#include <string>
#include <vector>

#include "Checker.h"

namespace marigold::fuzz {

// Loads `programFile` as the console loads it (a first "#!" line skipped)
// and runs each finding's claim against the core. Returns an empty text
// when every claim holds, else what was claimed and what the run showed.
std::string VerifyClaims(const std::string& programFile, const std::vector<console::Finding>& findings);

}  // namespace marigold::fuzz
