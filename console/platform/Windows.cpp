// The console's operating-system seam on Windows with the msvcrt runtime:
// _getch for the single key, the runtime's SIGINT for Ctrl-C, a temporary
// file put in place with MoveFileEx on save, and %LOCALAPPDATA% for state.
// There is no file-size signal and no hangup signal to catch, and the
// console's own folder lies in the user's profile, which the system keeps
// the user's own.
#include <conio.h>
#include <fcntl.h>
#include <io.h>
#include <sys/stat.h>
#include <windows.h>

#include <cerrno>
#include <cstdlib>
#include <cstring>
#include <filesystem>

#include "Platform.h"

namespace marigold::console::platform {
namespace {

volatile std::sig_atomic_t* interruptFlag = nullptr;
void (*previousInterrupt)(int) = SIG_DFL;
// Signalled by Ctrl-C while an InterruptScope lives, so that a wait for a key
// can end on it (manual reset; made once, reset by each scope).
HANDLE interruptEvent = nullptr;

// The runtime calls this on a thread of its own, the one the console starts
// for Ctrl-C, while the program's thread goes on or waits.
extern "C" void OnInterrupt(int) {
    if (interruptFlag != nullptr) *interruptFlag = 1;
    if (interruptEvent != nullptr) SetEvent(interruptEvent);
    // The runtime resets the handler before it calls it.
    std::signal(SIGINT, OnInterrupt);
}

bool Interrupted() { return interruptFlag != nullptr && *interruptFlag != 0; }

// Keys that give _getch no code by themselves.
bool IsModifierKey(WORD key) {
    switch (key) {
    case VK_SHIFT:
    case VK_CONTROL:
    case VK_MENU:
    case VK_LSHIFT:
    case VK_RSHIFT:
    case VK_LCONTROL:
    case VK_RCONTROL:
    case VK_LMENU:
    case VK_RMENU:
    case VK_LWIN:
    case VK_RWIN:
    case VK_APPS:
    case VK_CAPITAL:
    case VK_NUMLOCK:
    case VK_SCROLL: return true;
    default: return false;
    }
}

// Whether the console's input holds a key press for _getch. Other events in
// front of it (key releases, modifier keys alone, mouse, focus and size
// events) are taken off, so that a wait on the input does not wake for them
// again.
bool KeyPressWaiting(HANDLE in) {
    for (;;) {
        INPUT_RECORD record;
        DWORD count = 0;
        if (PeekConsoleInputA(in, &record, 1, &count) == 0 || count == 0) return false;
        if (record.EventType == KEY_EVENT && record.Event.KeyEvent.bKeyDown != 0 &&
            !IsModifierKey(record.Event.KeyEvent.wVirtualKeyCode)) {
            return true;
        }
        if (ReadConsoleInputA(in, &record, 1, &count) == 0) return false;
    }
}

// errno for the last Windows error of a file operation.
int ErrnoFromLastError() {
    switch (GetLastError()) {
    case ERROR_FILE_NOT_FOUND:
    case ERROR_PATH_NOT_FOUND: return ENOENT;
    case ERROR_ACCESS_DENIED:
    case ERROR_SHARING_VIOLATION:
    case ERROR_LOCK_VIOLATION: return EACCES;
    case ERROR_DISK_FULL:
    case ERROR_HANDLE_DISK_FULL: return ENOSPC;
    default: return EIO;
    }
}

}  // namespace

bool IsConsoleKeyboard(std::FILE* in) { return in == stdin && _isatty(_fileno(stdin)) != 0; }

bool IsTerminal(std::FILE* stream) { return _isatty(_fileno(stream)) != 0; }

bool ConsoleEditsLines() { return true; }

bool TypedInPage() { return false; }

// The console window writes nothing for a Ctrl-C it turns into an interrupt.
bool EchoesInterrupt(std::FILE*) { return false; }

KeyRead ReadConsoleKey() {
    // _getch waits inside the runtime with the console's Ctrl-C handling off,
    // and a Ctrl-C handled on the console's own thread meanwhile leaves it
    // waiting: the next key typed (the first letter of the next command) would
    // go to it. So the wait is made here, on the keyboard and on Ctrl-C at
    // once, and _getch is called only when a key press is there to be read.
    const HANDLE in = GetStdHandle(STD_INPUT_HANDLE);
    while (!KeyPressWaiting(in)) {
        if (Interrupted()) return {KeyStatus::Interrupted, 0};
        const HANDLE handles[2] = {in, interruptEvent};
        const DWORD count = interruptEvent != nullptr ? 2 : 1;
        const DWORD woke = WaitForMultipleObjects(count, handles, FALSE, INFINITE);
        if (woke == WAIT_OBJECT_0 + 1) return {KeyStatus::Interrupted, 0};
        if (woke != WAIT_OBJECT_0) return {KeyStatus::Failed, 0};
    }
    if (Interrupted()) return {KeyStatus::Interrupted, 0};
    // The console gives no echo and no line editing to _getch. Function and
    // cursor keys arrive as 0 or 224 followed by a second code, which is
    // consumed here so that the next key statement does not see it.
    const int code = _getch();
    if (code == 0 || code == 224) (void)_getch();
    if (code == EOF) return {KeyStatus::End, 0};
    return {KeyStatus::Key, static_cast<int32_t>(code)};
}

InterruptScope::InterruptScope(volatile std::sig_atomic_t* flag) {
    if (interruptEvent == nullptr) interruptEvent = CreateEventA(nullptr, TRUE, FALSE, nullptr);
    if (interruptEvent != nullptr) ResetEvent(interruptEvent);
    interruptFlag = flag;
    *flag = 0;
    previousInterrupt = std::signal(SIGINT, OnInterrupt);
}

InterruptScope::~InterruptScope() {
    std::signal(SIGINT, previousInterrupt == SIG_ERR ? SIG_DFL : previousInterrupt);
    interruptFlag = nullptr;
}

void IgnoreFileSizeSignal() {}

// The runtime's standard streams: a Windows pipe is not left non-blocking by
// another process, and a failed write marks the stream failed.
std::FILE* StandardStream(int fd) { return fd == 2 ? stderr : stdout; }
int StandardStreamError(std::FILE*) { return 0; }
const int* StandardStreamErrorSlot(std::FILE*) { return nullptr; }
int DescriptorOf(std::FILE* stream) { return _fileno(stream); }
bool WaitUntilWritable(int) { return false; }

TerminationScope::TerminationScope() = default;
TerminationScope::~TerminationScope() = default;
bool TerminationRequested() { return false; }
void EndIfTerminated() {}

std::FILE* OpenForReading(const std::string& name, const char* mode, bool& notRegular) {
    notRegular = false;
    std::FILE* f = std::fopen(name.c_str(), mode);
    if (f == nullptr) return nullptr;
    // A device (CON, NUL) or a pipe is not read.
    if (GetFileType(reinterpret_cast<HANDLE>(_get_osfhandle(_fileno(f)))) != FILE_TYPE_DISK) {
        std::fclose(f);
        notRegular = true;
        return nullptr;
    }
    return f;
}

std::string StateHome(std::string& problem) {
    const char* local = std::getenv("LOCALAPPDATA");
    if (local != nullptr && std::filesystem::path(local).is_absolute()) return local;
    problem = "LOCALAPPDATA is not set to a full path";
    return {};
}

// The file system has no symbolic links that a save would meet by name.
std::string SaveTarget(const std::string& name, bool& danglingLink) {
    danglingLink = false;
    return name;
}

FileKind KindOf(const std::string& path) {
    // Device names (CON, NUL, ...) are no files: they are written directly.
    const DWORD attributes = GetFileAttributesA(path.c_str());
    if (attributes == INVALID_FILE_ATTRIBUTES) {
        const DWORD error = GetLastError();
        if (error == ERROR_FILE_NOT_FOUND || error == ERROR_PATH_NOT_FOUND) return FileKind::Missing;
        return FileKind::Device;
    }
    if ((attributes & FILE_ATTRIBUTE_DIRECTORY) != 0) return FileKind::Folder;
    const HANDLE h = CreateFileA(path.c_str(), 0, FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE, nullptr,
                                 OPEN_EXISTING, 0, nullptr);
    const bool readOnly = (attributes & FILE_ATTRIBUTE_READONLY) != 0;
    if (h == INVALID_HANDLE_VALUE) return readOnly ? FileKind::ReadOnly : FileKind::Regular;  // the save will tell
    const DWORD type = GetFileType(h);
    CloseHandle(h);
    if (type != FILE_TYPE_DISK) return FileKind::Device;
    return readOnly ? FileKind::ReadOnly : FileKind::Regular;
}

std::FILE* OpenDirectly(const std::string& path) { return std::fopen(path.c_str(), "w"); }

std::FILE* CreateFileBeside(const std::string& target, std::string& tempPath) {
    const std::size_t slash = target.find_last_of("/\\:");
    const std::string dir = slash == std::string::npos ? std::string() : target.substr(0, slash + 1);
    // A short name no other file has, in the same folder (so any name the
    // file system takes can be saved): process id, tick count and a try counter.
    const unsigned long process = GetCurrentProcessId();
    for (unsigned attempt = 0; attempt < 100; ++attempt) {
        char suffix[48];
        std::snprintf(suffix, sizeof suffix, ".marigold-%lx.%lx.%u", process,
                      static_cast<unsigned long>(GetTickCount()), attempt);
        const std::string temp = dir + suffix;
        // Text mode: each line ends in CR LF, as the platform's programs expect.
        const int fd = _open(temp.c_str(), _O_CREAT | _O_EXCL | _O_WRONLY | _O_TEXT, _S_IREAD | _S_IWRITE);
        if (fd < 0) {
            if (errno == EEXIST) continue;
            return nullptr;
        }
        std::FILE* f = _fdopen(fd, "w");
        if (f == nullptr) {
            const int error = errno;
            _close(fd);
            _unlink(temp.c_str());
            errno = error;
            return nullptr;
        }
        tempPath = temp;
        return f;
    }
    errno = EEXIST;
    return nullptr;
}

bool FlushToDisk(std::FILE* f) {
    if (std::fflush(f) != 0) return false;
    if (_commit(_fileno(f)) != 0) return false;
    return true;
}

bool MoveIntoPlace(const std::string& from, const std::string& to) {
    // A read-only target stays read-only: the new file takes its attributes.
    const DWORD attributes = GetFileAttributesA(to.c_str());
    if (MoveFileExA(from.c_str(), to.c_str(), MOVEFILE_REPLACE_EXISTING | MOVEFILE_WRITE_THROUGH) == 0) {
        errno = ErrnoFromLastError();
        return false;
    }
    if (attributes != INVALID_FILE_ATTRIBUTES) SetFileAttributesA(to.c_str(), attributes);
    return true;
}

void RemoveFile(const std::string& path) { _unlink(path.c_str()); }

OwnFolder::~OwnFolder() = default;

bool OwnFolder::Open(const std::string& path, std::string& problem) {
    path_ = path;
    if (CreateDirectoryA(path.c_str(), nullptr) == 0 && GetLastError() != ERROR_ALREADY_EXISTS) {
        errno = ErrnoFromLastError();
        problem = path + ": " + std::strerror(errno);
        return false;
    }
    const DWORD attributes = GetFileAttributesA(path.c_str());
    if (attributes == INVALID_FILE_ATTRIBUTES || (attributes & FILE_ATTRIBUTE_DIRECTORY) == 0) {
        problem = path + ": " + std::strerror(ENOTDIR);
        return false;
    }
    handle_ = 0;
    return true;
}

bool OwnFolder::IsOpen() const { return handle_ >= 0; }

std::FILE* OwnFolder::CreateTemporary(std::string& name) {
    std::string full;
    std::FILE* f = CreateFileBeside(path_ + "\\marigold", full);
    if (f != nullptr) name = full.substr(path_.size() + 1);
    return f;
}

bool OwnFolder::Replace(const std::string& from, const std::string& to) {
    return MoveIntoPlace(path_ + "\\" + from, path_ + "\\" + to);
}

void OwnFolder::Remove(const std::string& name) { RemoveFile(path_ + "\\" + name); }

std::FILE* OwnFolder::OpenForReading(const std::string& name) { return std::fopen((path_ + "\\" + name).c_str(), "r"); }

std::FILE* OwnFolder::OpenLockedForAppending(const std::string& name) {
    // Only the history uses it, and this build has no line editor.
    return std::fopen((path_ + "\\" + name).c_str(), "a+");
}

RunWatcher* PageRunWatcher() { return nullptr; }

// Ctrl-C's handler sets the stop flag while the run goes on.
uint64_t RunPauseLines() { return 0; }
void TakeTurn() {}

CodeMemory SystemCodeMemory() {
    return CodeMemory{
        [](std::size_t size) -> void* { return VirtualAlloc(nullptr, size, MEM_RESERVE | MEM_COMMIT, PAGE_READWRITE); },
        [](void* start, std::size_t size, bool executable) {
            DWORD old = 0;
            if (VirtualProtect(start, size, executable ? PAGE_EXECUTE_READ : PAGE_READWRITE, &old) == 0) return false;
            return !executable || FlushInstructionCache(GetCurrentProcess(), start, size) != 0;
        },
        [](void* start, std::size_t) { VirtualFree(start, 0, MEM_RELEASE); },
    };
}

}  // namespace marigold::console::platform
