// What the console needs from the operating system beyond standard C++: the
// single key without echo, Ctrl-C during a run, replacing a file in one step
// on save, opening files without waiting on them, where its own files go, and
// a folder of its own that nobody else can write. One implementation per
// platform sits in platform/.
#pragma once

#include <csignal>
#include <cstdint>
#include <cstdio>
#include <string>

#include "Native.h"

namespace marigold::console {
class RunWatcher;
}

namespace marigold::console::platform {

// True when `in` is the console keyboard rather than a file or a pipe.
bool IsConsoleKeyboard(std::FILE* in);

// True when `stream` is attached to a terminal (the console window).
bool IsTerminal(std::FILE* stream);

// True when the console itself lets a person edit the line being typed (the
// Windows console window does); false where a program must bring its own
// line editor for cursor keys to work.
bool ConsoleEditsLines();

// True when standard input is a web page's own line editor: a person types,
// though standard input is no terminal (the page hands over whole lines and
// keeps Ctrl-C at the prompt to itself).
bool TypedInPage();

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

// Where Ctrl-C reaches a run only when the run lets this thread do
// something else (the WebAssembly twin: Node.js runs the signal's listener on
// this thread, between events), a run pauses every so many lines
// (RunPauseLines; 0 elsewhere: it never pauses) and at a stop flag set to
// TurnRequest (the twin sets it after each read of standard input, where
// the run waited for a person), and TakeTurn lets the listener run, which may
// set the flag to stop the run; then the run goes on.
inline constexpr std::sig_atomic_t TurnRequest = 2;
uint64_t RunPauseLines();
void TakeTurn();

// Standard output or standard error (`fd` 1 or 2) as the console writes
// them: whatever the reader's pace, every byte is written. A full pipe is
// waited on, also when another process left it non-blocking (its flags stay
// as they are), and a write that a signal interrupts goes on, unless a
// termination was requested; so a write fails only for a real reason (a full
// disk, the file-size limit, a reader gone), and the stream's error indicator
// says so. Buffered as the C library buffers that standard stream. Where the
// system's own standard streams never meet a non-blocking pipe (Windows),
// they themselves.
std::FILE* StandardStream(int fd);

// Why the first write to a stream of StandardStream failed (an errno
// value); 0 when none failed or the stream does not record it.
int StandardStreamError(std::FILE* stream);

// Where a stream of StandardStream records that error, to be read after
// every write instead of asking the C library (which takes the stream's
// lock); null for any other stream and where the streams record nothing.
const int* StandardStreamErrorSlot(std::FILE* stream);

// The descriptor under `stream` (1 and 2 for the streams of StandardStream too).
int DescriptorOf(std::FILE* stream);

// Waits until `fd` can take more bytes (a full pipe left non-blocking).
// False when it cannot be waited on.
bool WaitUntilWritable(int fd);

// Makes a write past the file-size limit fail (EFBIG) instead of ending the
// program, so that it is reported like any failed save.
void IgnoreFileSizeSignal();

// While a TerminationScope lives, a hangup or a termination request (SIGHUP,
// SIGTERM) is remembered instead of ending the program, raises the Ctrl-C
// flag of an InterruptScope that lives meanwhile (so that a run stops and a
// wait returns), and interrupts a wait for input. After the session has kept
// what it must, EndIfTerminated ends the program by that signal.
class TerminationScope {
public:
    TerminationScope();
    ~TerminationScope();
    TerminationScope(const TerminationScope&) = delete;
    TerminationScope& operator=(const TerminationScope&) = delete;
};

// True once a TerminationScope has caught its signal.
bool TerminationRequested();

// Ends the program by the signal a TerminationScope caught, as that signal
// would have ended it; returns when there was none.
void EndIfTerminated();

// Opens `name` for reading with `mode` ("r" or "rb") without ever waiting on
// it: a pipe, a device or a socket is not read but refused, with
// `notRegular` set. Null with errno set when it cannot be opened.
std::FILE* OpenForReading(const std::string& name, const char* mode, bool& notRegular);

// The folder under which the console keeps its own folder of state (the
// recovery file, the history): $XDG_STATE_HOME, else ~/.local/state, on
// POSIX systems; %LOCALAPPDATA% on Windows. Empty, with the reason in
// `problem`, when the environment names none.
std::string StateHome(std::string& problem);

// What a save finds under a name.
enum class FileKind {
    Missing,
    Regular,
    ReadOnly,  // a regular file that the user may not (or, by its permissions, nobody may) write
    Device,    // a terminal, a device such as /dev/null, a pipe: written directly
    Folder,
    Other,  // a disk device, a socket: not written
};

// The file that a save of `name` replaces: a link is followed to the file it
// names, so the link itself stays. `danglingLink` is set when `name` is a
// link to nothing.
std::string SaveTarget(const std::string& name, bool& danglingLink);

// What `path` is, for a save.
FileKind KindOf(const std::string& path);

// Opens `path`, a Device or Folder, for writing directly without waiting on
// it. Null with errno set (ENXIO: a pipe that nobody reads).
std::FILE* OpenDirectly(const std::string& path);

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

// A folder of the console's own files (the history, the recovered program),
// held open once checked: files are made in that folder, whatever its name
// leads to later, and never through a link.
class OwnFolder {
public:
    OwnFolder() = default;
    ~OwnFolder();
    OwnFolder(const OwnFolder&) = delete;
    OwnFolder& operator=(const OwnFolder&) = delete;

    // Opens `path`, creating it (for its owner only) when missing. False,
    // with the reason in `problem`, when it cannot be created or opened, or is
    // not a folder of the user's own that nobody else may write.
    bool Open(const std::string& path, std::string& problem);
    bool IsOpen() const;
    const std::string& Path() const { return path_; }

    // A new file in the folder, open for writing in text mode, for the
    // owner only. Null with errno set; otherwise `name` names it.
    std::FILE* CreateTemporary(std::string& name);
    // Renames `from` over `to`, both in the folder (a link named `to` is
    // replaced, not followed). False with errno set.
    bool Replace(const std::string& from, const std::string& to);
    void Remove(const std::string& name);
    // Opens the regular file `name` in the folder for reading, not through a
    // link and without waiting. Null with errno set (ENOENT: none).
    std::FILE* OpenForReading(const std::string& name);
    // Opens `name` in the folder for appending, created when missing, not
    // through a link, and locked against other sessions until closed; the
    // file is the one under that name once the lock is held. Null with errno set.
    std::FILE* OpenLockedForAppending(const std::string& name);

private:
    std::string path_;
    int handle_ = -1;  // the open folder where the system has one
};

// The page's debugger, watching the runs of the page's session (breakpoints,
// stepping, a slowed run); null where there is no page.
RunWatcher* PageRunWatcher();

// Pages for the quiet loop's native code, from the system; all null where
// the console compiles none (the web).
CodeMemory SystemCodeMemory();

}  // namespace marigold::console::platform
