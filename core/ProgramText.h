// What both front ends share about program text outside the core's
// operations: the line format of program files, and where a load or save
// command line names its file.
#pragma once

#include <cstddef>

namespace marigold {

// One stored line in a program file: the line number in decimal, one blank,
// the stored text, a line feed. Written in ascending order of line number.
inline constexpr char ProgramLineFormat[] = "%d %s\n";

// Where the file name starts in a load or save command line (after "load "
// or "save "), whatever the characters before it are.
inline constexpr std::size_t FileNameOffset = 5;

}  // namespace marigold
