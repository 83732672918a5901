// The checker: what the language would silently misread in a program file.
#pragma once

#include <cstdint>
#include <cstdio>
#include <string>
#include <vector>

namespace marigold::console {

struct Finding {
    long fileLine;        // 1-based line of the file
    int32_t programLine;  // the line number it is stored under; -1 when it is not stored
    std::string text;     // one line, no line end
};

// Checks the bytes of a program file as load would store them (a first line
// starting "#!" skipped) and as a run would read each stored line. Findings
// come in file order. It explains; it changes nothing.
std::vector<Finding> CheckProgramText(const std::string& bytes);

// Reads the file `name` (as load does, at most MaxProgramFileSize bytes) and
// writes one "name:fileline: line N: text" line per finding to `out`.
// Returns 0 when clean, 1 with findings, 2 when the file cannot be read
// (with a message to `err`).
int CheckProgramFile(const std::string& name, std::FILE* out, std::FILE* err);

}  // namespace marigold::console
