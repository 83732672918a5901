// The console command loop and the one instance of the core's state it owns.
#include "CommandLoop.h"

#include <csignal>
#include <cstdio>
#include <cstring>
#include <memory>
#include <optional>
#include <string>

#include "Checker.h"
#include "ConsoleHost.h"
#include "CoreState.h"
#include "LineEditor.h"
#include "LineReader.h"
#include "Native.h"
#include "Options.h"
#include "Platform.h"
#include "Prepare.h"
#include "ProgramFiles.h"
#include "ProgramStore.h"
#include "ProgramText.h"
#include "Recovery.h"
#include "RunCache.h"
#include "RunLoop.h"
#include "RunWatcher.h"
#include "Statement.h"

namespace marigold::console {
namespace {

// Raised by Ctrl-C during a run; the run loop stops at its next line.
volatile std::sig_atomic_t stopRequest = 0;

// The native code of a session's core, released with it.
struct ReleaseNative {
    void operator()(NativeCode* native) const { ReleaseNativeCode(native); }
};
using NativeOwner = std::unique_ptr<NativeCode, ReleaseNative>;

// A session's core over its own tables and run cache, with the rules and
// step budget of its options and Ctrl-C's stop request, and its host.
struct Session {
    Session(std::FILE* in, std::FILE* out, const SessionOptions& options)
        : tables(std::make_unique<TableBlock>()),
          // The run cache needs no initialisation, so it is not zeroed: start-up stays cheap.
          // (A plain new default-initialises, as make_unique_for_overwrite does; not
          // every standard library the console is built with has that yet.)
          cache(new RunCache),
          core(MakeCoreState(options.Rules, tables->View(cache.get()))),
          host(in, out, &stopRequest, &core.Run.CurrentLine),
          output(out) {
        core.StopRequest = &stopRequest;
        core.StepBudget = options.StepBudget;
        core.PauseLines = platform::RunPauseLines();
        stopRequest = 0;
        host.UseEditor(options.Editor);
        host.TypedAtTerminal(options.AtTerminal);
        if (options.Native != NativeMode::Off) {
            native.reset(CreateNativeCode(platform::SystemCodeMemory()));
            core.Native = native.get();
        }
        dumpNative = options.Native == NativeMode::Dump;
        // The dump shows the writer's code for every line a run reaches,
        // hot or not.
        if (dumpNative && native != nullptr) SetNativePayLines(*native, 0);
        watcher = options.Watcher;
    }

    // Runs the program, through the watcher when it watches this run.
    void Run() {
        if (watcher == nullptr || !watcher->Watching()) {
#if defined(__EMSCRIPTEN__)
            // The web build's C library takes a stream's lock for every
            // write with atomic operations (its memory is shared), a third
            // of a print-bound run; held over the run, it is a comparison.
            // (The run's thread is the only one that writes there.)
            flockfile(output);
            RunToEnd(host);
            funlockfile(output);
#else
            RunToEnd(host);
#endif
            return;
        }
        watcher->UseStopRequest(&stopRequest);
        watcher->RunStarting(core);
        WatchedHost watched(host, *watcher, core);
        RunToEnd(watched);
        watcher->RunEnded(core);
    }

    // The run, with the platform's turns where it pauses for them
    // (platform::TakeTurn): a Ctrl-C that came meanwhile stops it at once
    // when it goes on.
    void RunToEnd(Host& runHost) {
        RunEnd end = RunProgram(core, runHost);
        while (end == RunEnd::Paused || (end == RunEnd::Interrupted && stopRequest == platform::TurnRequest)) {
            if (stopRequest == platform::TurnRequest) stopRequest = 0;
            platform::TakeTurn();
            end = ContinueProgram(core, runHost);
        }
    }

    // After a run: the native code so far, when asked for.
    void DumpNative(std::FILE* err) const {
        if (!dumpNative || native == nullptr) return;
        DumpNativeCode(
            *native, cache->Quiet, [](void* to, const char* text) { std::fputs(text, static_cast<std::FILE*>(to)); },
            err);
    }

    std::unique_ptr<TableBlock> tables;  // the console's tables, for the whole session
    std::unique_ptr<RunCache> cache;
    CoreState core;
    ConsoleHost host;
    std::FILE* output;
    NativeOwner native;
    bool dumpNative = false;
    RunWatcher* watcher = nullptr;
};

// True once a write to `out` or `err` failed: what the session says is
// being lost, so it ends (with WriteFailedStatus).
bool WriteFailed(std::FILE* out, std::FILE* err) { return std::ferror(out) != 0 || std::ferror(err) != 0; }

// The file name of load and save: from offset 5 to the end, as typed.
bool FileName(const char* line, std::string& name, std::FILE* err) {
    if (std::strlen(line) <= FileNameOffset) {
        std::fprintf(err, "marigold: no file name (it starts at the sixth character, as in: save name)\n");
        return false;
    }
    name = line + FileNameOffset;
    return true;
}

// The next command line, from the editor when there is one. At a terminal
// Ctrl-C drops the typed text and gives Interrupted, and the bytes of cursor
// keys typed without an editor are dropped; piped, Ctrl-C keeps its default
// action and every byte stays.
ReadStatus ReadCommandLine(std::FILE* in, std::string& line, LineEditor* editor, bool atTerminal) {
    if (!atTerminal) return ReadLine(in, line, MaxLineLength);
    platform::InterruptScope scope(&stopRequest);
    if (editor != nullptr) {
        const ReadStatus status = editor->ReadLine(line, MaxLineLength, Overflow::Drop, true);
        stopRequest = 0;
        return status;
    }
    const ReadStatus status = ReadLine(in, line, MaxLineLength);
    stopRequest = 0;
    if (status == ReadStatus::Line) DropEscapeSequences(line);
    return status;
}

// At a terminal, Ctrl-C during a load or a save (a pipe, a slow disk) ends
// the file operation, which then fails with a message, instead of the
// session; the program stays as it was.
class FileCommandScope {
public:
    explicit FileCommandScope(bool atTerminal) {
        if (atTerminal) scope_.emplace(&stopRequest);
    }
    ~FileCommandScope() { stopRequest = 0; }
    FileCommandScope(const FileCommandScope&) = delete;
    FileCommandScope& operator=(const FileCommandScope&) = delete;

private:
    std::optional<platform::InterruptScope> scope_;
};

// A typed line inside a message: quoted, control bytes as \xHH.
std::string Quoted(const std::string& line) {
    std::string shown = "'";
    AppendShown(shown, line);
    return shown + "'";
}

// What a line that throws the program away was taken as, when it is not the
// command's own word or letter (a stray "next i" typed without its number).
std::string TakenAs(const std::string& line, const char* command) {
    if (line == command || line.size() == 1) return {};
    return Quoted(line) + " was taken as " + command;
}

// At a terminal, what a typed line that does not do what it spells was
// taken as, and how to say what was meant: one line on `err`.
void HintIgnoredLine(std::FILE* err, const std::string& what) {
    std::fprintf(err,
                 "marigold: %s: commands are lower case (run, list, new, load name, save name, quit); "
                 "a program line begins with its number: 10 print 2+2, then run\n",
                 what.c_str());
}

// At a terminal, a typed line that a command took although it is not the
// command's word (rem taken as run): said before the command acts.
void HintTakenAs(std::FILE* err, const std::string& line, const char* command) {
    const std::string takenAs = TakenAs(line, command);
    if (!takenAs.empty()) HintIgnoredLine(err, takenAs);
}

// Whether `line`, a command line, begins with the word of the command its
// first letters select (load and save with a name after a blank).
bool SpellsFileCommand(const std::string& line, const char* command) {
    return line.rfind(std::string(command) + " ", 0) == 0;
}

// At a terminal, after a line was stored: a line without a number (which
// went to line 0, never run, or emptied it) gets the hint; a numbered line
// gets the checker's findings about that line alone. What depends on other
// lines (a jump's target, a for's next) waits for --check, since the rest of
// the program is often typed later; a number alone deletes its line, as
// meant.
void ReportStoredLine(std::FILE* err, const std::string& line) {
    if (line.empty()) return;
    const unsigned char first = static_cast<unsigned char>(line[0]);
    if (first < '0' || first > '9') {
        HintIgnoredLine(err, Quoted(line) + " is not a command and has no line number, so it does not run");
        return;
    }
    for (const Finding& finding : CheckProgramText(line + "\n")) {
        switch (finding.kind) {
        case FindingKind::Deletes:
        case FindingKind::NoLine:
        case FindingKind::NextWithoutFor:
        case FindingKind::ReturnWithoutGosub:
        case FindingKind::ForWithoutNext:
        case FindingKind::CrossedLoops:
        case FindingKind::FallIntoSubroutine:
        case FindingKind::NextBeforeFor: continue;
        default: std::fprintf(err, "marigold: %s\n", finding.text.c_str());
        }
    }
}

void ListProgram(const CoreState& core, std::FILE* out) {
    ForEachLine(core, [out](int32_t line, const char* text) {
        std::fprintf(out, ProgramLineFormat, static_cast<int>(line), text);
    });
}

void ReportStop(const CoreState& core, ConsoleHost& host, std::FILE* err) {
    const int line = static_cast<int>(core.Run.CurrentLine);
    const ConsoleHost::InterruptedWait wait = host.TakeInterruptedWait();
    switch (core.Run.Stop) {
    case RunEnd::Ended:
    case RunEnd::StepBudgetSpent:
    case RunEnd::Paused: return;
    case RunEnd::Interrupted: {
        // A terminal that showed the Ctrl-C as "^C" left the cursor after it;
        // where the program waited with the echo off (key) or the line editor
        // ended its line, the cursor is at the start of one already.
        const bool echoOff = wait.What == ConsoleHost::Waiting::Key || wait.Edited;
        if (!echoOff && platform::EchoesInterrupt(err)) std::fputc('\n', err);
        if (wait.What != ConsoleHost::Waiting::Nothing) {
            std::fprintf(err, "marigold: stopped at line %d, which waited for %s\n", static_cast<int>(wait.Line),
                         wait.What == ConsoleHost::Waiting::Key ? "a key" : "an input line");
            return;
        }
        // The run stops between lines: name the line that would have run
        // next (the sentinel is always placed, so there is one).
        const bool inStore = line >= 0 && line <= SentinelLine;
        const int32_t next = inStore ? FirstStoredAtOrAbove(core, line) : line;
        std::fprintf(err, "marigold: stopped before line %d\n", static_cast<int>(next));
        return;
    }
    case RunEnd::GosubOverflow:
        std::fprintf(err, "marigold: line %d: gosub nested deeper than %d\n", line, static_cast<int>(GosubDepth));
        return;
    case RunEnd::ReturnWithoutGosub: std::fprintf(err, "marigold: line %d: return without gosub\n", line); return;
    case RunEnd::LineOutOfRange:
        std::fprintf(err, "marigold: line %d: jump to line %d, outside 0 to %d\n", line,
                     static_cast<int>(core.Run.StopTarget), static_cast<int>(SentinelLine));
        return;
    }
}

// True when the program has lines that run (line 0 never does) and the run
// loop reads each of them as a statement that does nothing: every first
// character outside the statements (upper-case keywords), or comments only.
bool NothingRuns(CoreState& core) {
    bool any = false;
    for (int32_t line = 1; line < SentinelLine; ++line) {
        char* text = core.Store.Slots[line];
        if (text == nullptr) continue;
        any = true;
        PrepareStatement(core, text);
        if (DecodeStatement(core).Kind != StatementKind::Nothing) return false;
    }
    return any;
}

}  // namespace

int RunConsole(std::FILE* in, std::FILE* out, std::FILE* err, const SessionOptions& options) {
    Session session(in, out, options);
    CoreState& core = session.core;
    ConsoleHost& host = session.host;
    Recovery* keeper = options.Keeper;
    // Before the program is thrown away by `command` (null at the end of
    // input, which is not refused), `takenAs` saying what the typed line was
    // taken as; false: keep it and go on.
    const auto mayDiscard = [&](const char* command, const std::string& takenAs = {}) {
        return keeper == nullptr || keeper->BeforeDiscard(core, err, command, takenAs);
    };

    std::fputs("\nMarigold v1.0\n\n", out);
    PlaceSentinel(core);
    const bool atTerminal = options.Editor != nullptr || options.AtTerminal;
    // Words for lines that do nothing: at a terminal and in the page.
    const bool words = atTerminal || options.TypedByPerson;
    if (!options.Preload.empty()) {
        const FileCommandScope scope(atTerminal);
        LoadProgramFile(core, options.Preload, err, true);
        if (keeper != nullptr) keeper->MarkKept(core);
    }

    std::string line;
    std::string name;
    for (;;) {
        // A hangup or termination request ends the session as the end of input does.
        if (platform::TerminationRequested()) {
            mayDiscard(nullptr);
            break;
        }
        std::fputs("Ready\n", out);
        std::fflush(out);
        if (WriteFailed(out, err)) {
            mayDiscard(nullptr);
            break;
        }
        const ReadStatus read = ReadCommandLine(in, line, options.Editor, atTerminal);
        if (read == ReadStatus::End || read == ReadStatus::Failed || platform::TerminationRequested()) {
            mayDiscard(nullptr);
            break;
        }
        if (read == ReadStatus::Interrupted) continue;
        if (read == ReadStatus::TooLong) {
            std::fprintf(err, "marigold: line longer than %zu characters ignored\n", MaxLineLength);
            continue;
        }
        std::memcpy(core.LineBuffer, line.c_str(), line.size() + 1);
        const char first = core.LineBuffer[0];
        const char second = first == '\0' ? '\0' : core.LineBuffer[1];
        if (first == 'q') {
            // A changed program is kept, and the recovery message says what the line was taken as.
            if (words && (keeper == nullptr || !keeper->Changed(core))) HintTakenAs(err, line, "quit");
            if (mayDiscard("quit", TakenAs(line, "quit"))) break;
            continue;
        }
        if (first == 'r') {
            if (words) HintTakenAs(err, line, "run");
            std::fflush(out);
            host.TakeInterruptedWait();
            {
                // Ctrl-C stops a run and keeps the program; outside a run it acts as usual.
                platform::InterruptScope scope(&stopRequest);
                session.Run();
            }
            session.DumpNative(err);
            if (host.InputEnded()) {  // input ended while the program waited for it
                mayDiscard(nullptr);
                break;
            }
            std::fflush(out);
            // A run that a failed write stopped says nothing more.
            if (!WriteFailed(out, err)) ReportStop(core, host, err);
            stopRequest = 0;
        } else if (first == 'l' && second == 'o') {
            if (words && !SpellsFileCommand(line, "load")) HintTakenAs(err, line, "load");
            if (FileName(core.LineBuffer, name, err)) {
                // Loading into the kept program gives a kept program; a merge into changes does not.
                const bool kept = keeper != nullptr && !keeper->Changed(core);
                const FileCommandScope scope(atTerminal);
                LoadProgramFile(core, name, err);
                if (kept) keeper->MarkKept(core);
            }
        } else if (first == 'l') {
            if (words) HintTakenAs(err, line, "list");
            ListProgram(core, out);
        } else if (first == 'n') {
            if (words && (keeper == nullptr || !keeper->Changed(core))) HintTakenAs(err, line, "new");
            if (mayDiscard("new", TakenAs(line, "new"))) {
                ClearProgram(core);
                if (keeper != nullptr) keeper->MarkKept(core);
            }
        } else if (first == 's') {
            if (words && !SpellsFileCommand(line, "save")) HintTakenAs(err, line, "save");
            if (FileName(core.LineBuffer, name, err)) {
                const FileCommandScope scope(atTerminal);
                if (SaveProgramFile(core, name, err)) {
                    if (keeper != nullptr) keeper->MarkKept(core);
                    if (atTerminal && ShownName(name) != name) {
                        // "save  x.bas" with two blanks: the name is " x.bas", which a listing of the folder hides.
                        std::fprintf(
                            err, "marigold: saved as %s (the name starts at the sixth character, blanks included)\n",
                            ShownName(name).c_str());
                    }
                }
            }
        } else if (StoreLineReporting(core, err, "") && words) {
            ReportStoredLine(err, line);
        }
    }
    std::fflush(out);
    ClearProgram(core);
    return WriteFailed(out, err) ? WriteFailedStatus : 0;  // quit and the end of input alike
}

NativeMode NativeModeFrom(const char* setting) {
    if (setting == nullptr) return NativeMode::On;
    const std::string value = setting;
    if (value == "off" || value == "0") return NativeMode::Off;
    if (value == "dump") return NativeMode::Dump;
    return NativeMode::On;
}

int RunScript(const std::string& path, std::FILE* in, std::FILE* out, std::FILE* err, const SessionOptions& options) {
    Session session(in, out, options);
    CoreState& core = session.core;
    ConsoleHost& host = session.host;
    PlaceSentinel(core);

    int status = 1;  // a file that cannot be loaded whole does not run
    if (LoadProgramFile(core, path, err, true)) {
        {
            platform::InterruptScope scope(&stopRequest);
            session.Run();
        }
        session.DumpNative(err);
        std::fflush(out);
        if (WriteFailed(out, err)) {
            status = WriteFailedStatus;  // the run stopped at the failed write
        } else if (host.InputEnded()) {
            status = 0;  // as at the prompt: the end of input ends the program
        } else {
            ReportStop(core, host, err);
            switch (core.Run.Stop) {
            case RunEnd::Ended:
                if (NothingRuns(core)) {
                    std::fprintf(err,
                                 "marigold: no line of %s does anything when run (statements are lower case); "
                                 "marigold --check %s tells how each line is read\n",
                                 ShownName(path).c_str(), ShownName(path).c_str());
                }
                status = 0;
                break;
            case RunEnd::StepBudgetSpent:
            case RunEnd::Paused: status = 0; break;
            case RunEnd::Interrupted: status = 130; break;
            case RunEnd::GosubOverflow:
            case RunEnd::ReturnWithoutGosub:
            case RunEnd::LineOutOfRange: status = 1; break;
            }
        }
    }
    stopRequest = 0;
    std::fflush(out);
    ClearProgram(core);
    return WriteFailed(out, err) ? WriteFailedStatus : status;
}

}  // namespace marigold::console
