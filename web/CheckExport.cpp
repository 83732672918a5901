// The checker for the page: the console's own CheckProgramText, called by the
// page's worker on the program in memory (its listing), so that the page's
// Checker panel says what `marigold --check` says.
#include <emscripten/emscripten.h>

#include <cstddef>
#include <string>

#include "Checker.h"

namespace {
// The findings of the last call, kept until the next.
std::string lastFindings;
}  // namespace

// `length` bytes of program text at `text`; returns one line per finding,
// "PROGRAM_LINE<tab>TEXT" (-1 for a finding about no stored line), as a
// zero-terminated string valid until the next call.
extern "C" EMSCRIPTEN_KEEPALIVE const char* MarigoldCheckProgram(const char* text, int length) {
    lastFindings.clear();
    if (text == nullptr || length < 0) return lastFindings.c_str();
    for (const marigold::console::Finding& finding :
         marigold::console::CheckProgramText(std::string(text, static_cast<std::size_t>(length)))) {
        lastFindings += std::to_string(finding.programLine);
        lastFindings += '\t';
        lastFindings += finding.text;
        lastFindings += '\n';
    }
    return lastFindings.c_str();
}
