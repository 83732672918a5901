// The console's seam in the web build (WebAssembly): the page runs the
// console in a worker, the command-line twin on Node's main thread, and the
// page or the twin answers for the keyboard and for Ctrl-C through the
// functions of Module.marigoldHost (web/README.md). Ctrl-C sets the run's
// stop flag straight in the memory, as a signal handler would: the page from
// its own thread; the twin from its SIGINT listener, which runs when a run
// pauses for a turn (TakeTurn). Files (saves, the state folder) go
// through PosixFiles.cpp. There are no hangups, termination requests or
// file-size signals to catch here: those functions do nothing. The page's
// debugger watches runs through PageRunWatcher.
#include <emscripten.h>
#include <sys/stat.h>

#include <array>
#include <cstddef>
#include <cstdint>

#include "Limits.h"
#include "Platform.h"
#include "RunView.h"
#include "RunWatcher.h"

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

// Whether the page's debugger wants the run that starts now watched.
EM_JS(int, WebWatching, (), {
    const host = Module.marigoldHost;
    return host.watching !== undefined && host.watching() ? 1 : 0;
});

// Before line `line` of a watched run: whether the debugger wants the view of
// the run there (to pause, or to show a slowed run); 0: go on at once.
EM_JS(int, WebLineWanted, (int line), { return Module.marigoldHost.lineWanted(line) ? 1 : 0; });

// The view at that line, `count` words at `words` (PageViewWords): the
// debugger shows it, and pauses or waits out the slowed run's delay there.
EM_JS(void, WebAtLine, (const int32_t* words, int count), { Module.marigoldHost.atLine(words, count); });

// A watched run starts (1) or ended (0).
EM_JS(void, WebWatchedRun, (int on), { Module.marigoldHost.watchedRun(on); });

// The file-creation mask the files of saves get: the twin's process's own, 022 in the page.
EM_JS(int, WebFileMask, (), { return Module.marigoldHost.fileMask(); });

// Whether a run pauses for turns (the twin, whose one thread also hears Ctrl-C).
EM_JS(int, WebTakesTurns, (), { return Module.marigoldHost.takeTurn !== undefined ? 1 : 0; });

// Whether the twin's next turn is due (a few milliseconds of running since the last).
EM_JS(int, WebTurnDue, (), { return Module.marigoldHost.turnDue() ? 1 : 0; });

// The turn: the module's stack is put aside (Asyncify, in the twin's build
// only), Node's event loop runs what waits (the SIGINT listener), and the
// run goes on from here. Only the console's own functions are on the stack
// here, never a module of compiled code.
EM_JS(void, WebTakeTurn, (), { Asyncify.handleSleep((wakeUp) => Module.marigoldHost.takeTurn(wakeUp)); });
// clang-format on

// The runtime starts with a mask that takes every permission away, so that a
// saved file could not even be loaded again; the host's mask replaces it
// before anything is saved.
const bool fileMaskSet = [] {
    umask(static_cast<mode_t>(WebFileMask()));
    return true;
}();

// The view of a run as words for the page, in this order: the line, the
// steps done (low and high 32 bits), the random state, a..z, the count of
// pending gosubs and their return lines (oldest first), the count of open
// for-loops and for each its variable's code, limit, step and line.
class PageWatcher final : public RunWatcher {
public:
    bool MayPause() const override { return true; }
    bool Watching() const override { return WebWatching() != 0; }
    void RunStarting(const CoreState&) override { WebWatchedRun(1); }
    void RunEnded(const CoreState&) override { WebWatchedRun(0); }

    void BeforeLine(const CoreState& core) override {
        if (WebLineWanted(core.Run.CurrentLine) == 0) return;
        const RunView view = ViewRun(core);
        std::size_t at = 0;
        words_[at++] = view.Line;
        words_[at++] = static_cast<int32_t>(view.Steps & 0xffffffffU);
        words_[at++] = static_cast<int32_t>(view.Steps >> 32);
        words_[at++] = static_cast<int32_t>(view.RandomState);
        for (const int32_t value : view.Variables) words_[at++] = value;
        words_[at++] = view.GosubCount;
        for (int32_t i = 0; i < view.GosubCount; ++i) words_[at++] = view.GosubLines[i];
        words_[at++] = static_cast<int32_t>(view.LoopCount);
        for (std::size_t i = 0; i < view.LoopCount; ++i) {
            const OpenLoop& loop = view.Loops[i];
            words_[at++] = loop.Variable;
            words_[at++] = loop.Limit;
            words_[at++] = loop.Step;
            words_[at++] = loop.ForLine;
        }
        WebAtLine(words_.data(), static_cast<int>(at));
    }

    // Enough for every gosub pending and every loop open at once.
    static constexpr std::size_t PageViewWords = 4 + NamedVariables + 1 + GosubDepth + 1 + 4 * VariableCount;

private:
    std::array<int32_t, PageViewWords> words_{};
};

}  // namespace

RunWatcher* PageRunWatcher() {
    static PageWatcher watcher;
    return &watcher;
}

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

// Lines between two looks at the clock for a turn: a fraction of a
// millisecond in the quiet loop, a few in the general loop (compiled code
// hands back after its own slice).
uint64_t RunPauseLines() { return WebTakesTurns() != 0 ? uint64_t{1} << 16 : 0; }

void TakeTurn() {
    if (WebTurnDue() != 0) WebTakeTurn();
}

CodeMemory SystemCodeMemory() { return CodeMemory{nullptr, nullptr, nullptr}; }

}  // namespace marigold::console::platform
