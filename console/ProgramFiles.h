// Loading and saving program text files on the console.
#pragma once

#include <cstdio>
#include <string>

#include "CoreState.h"

namespace marigold::console {

// The largest program file that load accepts: far above the 9999 longest
// lines, so only an endless or foreign source is refused.
constexpr std::size_t MaxProgramFileSize = 16 * 1024 * 1024;

// A loaded line holds at most this many characters before its line feed.
constexpr std::size_t MaxFileLineLength = MaxLineLength - 1;

// How reading a whole program file ended.
enum class FileRead { Whole, TooLarge, Failed };

// A file name as messages show it: quoted ('name') when a blank at its start
// or end, an empty name or a control character would not be seen otherwise;
// else as it is.
std::string ShownName(const std::string& name);

// Appends `text` to `shown` as messages show it, a control character (below
// 32, and 127) as \xHH; whether there was one.
bool AppendShown(std::string& shown, const std::string& text);

// The folder part of `name` when `name` has one and no such folder exists
// (the reason a file there cannot be opened or created); else empty.
std::string MissingFolder(const std::string& name);

// Reads all of `f` into `bytes`, but at most MaxProgramFileSize bytes: an
// endless source (a device, a pipe that never ends) is refused instead of
// filling memory. Failed leaves errno as the read set it.
FileRead ReadProgramBytes(std::FILE* f, std::string& bytes);

// StoreLine, and a message to `err` (after `source`, which may be empty)
// when the line could not be stored for want of memory. False then.
bool StoreLineReporting(CoreState& core, std::FILE* err, const char* source);

// Reads the whole file first (at most MaxProgramFileSize bytes; a pipe or
// device is refused, so nothing waits for a writer), then stores
// its lines in file order (merging into the program in memory). A file that
// cannot be opened or read, or is too large, changes nothing. Lines over the
// limit are left out, and a last line without a line feed is loaded, each
// with a message naming the file and line. Messages go to `err`. With
// `skipHashBang`, a first line starting "#!" (a script's interpreter line) is
// skipped. True when every line of the file was stored.
bool LoadProgramFile(CoreState& core, const std::string& name, std::FILE* err, bool skipHashBang = false);

// Writes every stored line as "%d %s\n" to `f` and flushes it. False with errno set.
bool WriteProgramText(const CoreState& core, std::FILE* f);

// Writes every stored line as "%d %s\n" to a temporary file beside `name`
// and renames it over `name` only when everything was written and flushed,
// so a failed save never loses the previous file. Targets that are not
// regular files (a device, a pipe) are written directly, without waiting
// for a pipe that nobody reads. A read-only file, a link to nothing and a
// disk device are refused with a message. True when saved.
bool SaveProgramFile(const CoreState& core, const std::string& name, std::FILE* err);

}  // namespace marigold::console
