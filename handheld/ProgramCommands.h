// The program and its files on the handheld: list, files, load, save, delete.
#pragma once

#include "Application.h"
#include "ProgramText.h"

namespace marigold::handheld {

// Where each command's file name starts in LineBuffer.
constexpr std::size_t LoadNameOffset = FileNameOffset;  // after "load "
constexpr std::size_t SaveNameOffset = FileNameOffset;  // after "save "
constexpr std::size_t DeleteNameOffset = 7;             // after "delete "

// Shows " %d %s\n" for every stored line; a message arriving meanwhile stops
// the listing and is consumed, so the key that stopped it does nothing else.
void ListProgram(Application& app);
// Shows "%5d %s" (size, name) for every "*.bas" file.
void ListFiles(Application& app);
// Merges the named file's lines into the program, byte by byte; CR bytes are
// dropped, a line longer than LineBuffer holds and text after the last line
// feed are left out.
void LoadProgram(Application& app);
// Writes "%d %s\n" for every stored line to the named file; a line too long
// for FormatBuffer is still written whole.
void SaveProgram(Application& app);
// Deletes the named file; "OK" when done.
void DeleteFile(Application& app);

}  // namespace marigold::handheld
