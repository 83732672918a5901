// What the console needs from the operating system beyond standard C++: the
// single key without echo, Ctrl-C during a run, replacing a file in one step
// on save, and where its own files go. One implementation per platform sits
// in platform/.
#pragma once

#include <csignal>
#include <cstdint>
#include <cstdio>
#include <string>

namespace marigold::console::platform {

// True when `in` is the console keyboard rather than a file or a pipe.
bool IsConsoleKeyboard(std::FILE* in);

// True when `stream` is attached to a terminal (the console window).
bool IsTerminal(std::FILE* stream);

// True when the console itself lets a person edit the line being typed (the
// Windows console window does); false where a program must bring its own
// line editor for cursor keys to work.
bool ConsoleEditsLines();

// True when the terminal on `stream` shows a Ctrl-C it turns into an
// interrupt as the characters "^C" where the cursor stands, so that a
// message after it must start on a fresh line.
bool EchoesInterrupt(std::FILE* stream);

enum class KeyStatus {
    Key,          // a key was read
    End,          // the keyboard input ended
    Interrupted,  // a signal arrived while waiting
    Failed,       // the keyboard could not be read
};
struct KeyRead {
    KeyStatus Status;
    int32_t Code;  // the key's first code; 0 unless Status is Key
};

// Reads one key from the console keyboard, without echo and without waiting
// for Enter. A key that delivers several codes gives its first one; the rest
// are consumed with it. The console's modes are restored on every way out.
// Ctrl-C while it waits (inside an InterruptScope) gives Interrupted at once
// and takes no key: what is typed next goes to the next read.
KeyRead ReadConsoleKey();

// While an InterruptScope lives, Ctrl-C sets `*flag` instead of ending the
// program; on leaving it the previous handling comes back.
class InterruptScope {
public:
    explicit InterruptScope(volatile std::sig_atomic_t* flag);
    ~InterruptScope();
    InterruptScope(const InterruptScope&) = delete;
    InterruptScope& operator=(const InterruptScope&) = delete;
};

// The folder under which the console keeps its own folder of state (the
// recovery file, the history): $XDG_STATE_HOME, else ~/.local/state, on
// POSIX systems; %LOCALAPPDATA% on Windows. Empty, with the reason in
// `problem`, when the environment names none.
std::string StateHome(std::string& problem);

// What a save finds under a name.
enum class FileKind { Missing, Regular, Other };

// The file that a save of `name` replaces: a link is followed to the file it
// names, so the link itself stays.
std::string SaveTarget(const std::string& name);

// Whether `path` is missing, a regular file, or something else (a device, a folder).
FileKind KindOf(const std::string& path);

// A new file beside `target`, opened for writing in text mode, with the
// permissions `target` has (or a new file's defaults). Null with errno set
// when it cannot be created; `tempPath` then names nothing.
std::FILE* CreateFileBeside(const std::string& target, std::string& tempPath);

// Flushes `f` and its data down to the storage device. False with errno set.
bool FlushToDisk(std::FILE* f);

// Puts `from` in the place of `to` in one step. False with errno set.
bool MoveIntoPlace(const std::string& from, const std::string& to);

// Removes a file left behind by a failed save.
void RemoveFile(const std::string& path);

}  // namespace marigold::console::platform
