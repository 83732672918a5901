// The console's seam in the web build (WebAssembly): the program runs in a
// worker, and the page or the command-line twin around it answers for the
// keyboard and for Ctrl-C through the functions of Module.marigoldHost
// (web/README.md). Ctrl-C sets the run's stop flag straight in the shared
// memory, as a signal handler would. Files (saves, the state folder) go
// through PosixFiles.cpp. There are no hangups, termination requests or
// file-size signals to catch here: those functions do nothing.
#include <emscripten.h>
#include <sys/stat.h>

#include "Platform.h"

namespace marigold::console::platform {
namespace {

// clang-format off
// Whether `fd` is a terminal, as the embedding sees it: the twin asks Node;
// the page is never one (it edits lines itself and hands them over whole).
EM_JS(int, WebIsTerminal, (int fd), { return Module.marigoldHost.isTerminal(fd) ? 1 : 0; });

// Whether standard input is the page's line editor (the twin's host has no such question).
EM_JS(int, WebTypedInPage, (), {
    return Module.marigoldHost.typedInPage !== undefined && Module.marigoldHost.typedInPage() ? 1 : 0;
});

// Whether standard input is a keyboard that can give single keys.
EM_JS(int, WebHasKeyboard, (), { return Module.marigoldHost.hasKeyboard() ? 1 : 0; });

// One key, waited for: its code, -1 at the end of input, -2 on Ctrl-C.
EM_JS(int, WebReadKey, (), { return Module.marigoldHost.readKey(); });

// Tells the embedding where the stop flag of the current run is (0: none).
EM_JS(void, WebPublishStopFlag, (volatile std::sig_atomic_t* flag), { Module.marigoldHost.publishStopFlag(flag); });

// Waits a moment for `fd`, a full pipe that another process left
// non-blocking, to take more bytes (the twin; never in the page): 0 when the
// embedding cannot wait.
EM_JS(int, WebWaitUntilWritable, (int fd), {
    const host = Module.marigoldHost;
    return host.waitUntilWritable ? (host.waitUntilWritable(fd) ? 1 : 0) : 0;
});

// The file-creation mask the files of saves get: the twin's process's own, 022 in the page.
EM_JS(int, WebFileMask, (), { return Module.marigoldHost.fileMask(); });
// clang-format on

// The runtime starts with a mask that takes every permission away, so that a
// saved file could not even be loaded again; the host's mask replaces it
// before anything is saved.
const bool fileMaskSet = [] {
    umask(static_cast<mode_t>(WebFileMask()));
    return true;
}();

}  // namespace

bool IsConsoleKeyboard(std::FILE* in) { return in == stdin && WebHasKeyboard() != 0; }

bool IsTerminal(std::FILE* stream) { return WebIsTerminal(DescriptorOf(stream)) != 0; }

bool WaitUntilWritable(int fd) { return WebWaitUntilWritable(fd) != 0; }

// The page edits lines itself, and the twin leaves its terminal in line mode:
// either way no line editor is missing.
bool ConsoleEditsLines() { return true; }

bool TypedInPage() { return WebTypedInPage() != 0; }

// The page never echoes Ctrl-C; the twin's terminal, left in line mode,
// does, as a terminal does by default.
bool EchoesInterrupt(std::FILE* stream) { return IsTerminal(stream); }

KeyRead ReadConsoleKey() {
    const int code = WebReadKey();
    if (code == -1) return {KeyStatus::End, 0};
    if (code == -2) return {KeyStatus::Interrupted, 0};
    return {KeyStatus::Key, code};
}

InterruptScope::InterruptScope(volatile std::sig_atomic_t* flag) {
    *flag = 0;
    WebPublishStopFlag(flag);
}

InterruptScope::~InterruptScope() { WebPublishStopFlag(nullptr); }

void IgnoreFileSizeSignal() {}

TerminationScope::TerminationScope() = default;
TerminationScope::~TerminationScope() = default;

bool TerminationRequested() { return false; }

void EndIfTerminated() {}

CodeMemory SystemCodeMemory() { return CodeMemory{nullptr, nullptr, nullptr}; }

}  // namespace marigold::console::platform
