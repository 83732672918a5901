// The console command loop and the one instance of the core's state it owns.
#include "CommandLoop.h"

#include <csignal>
#include <cstring>
#include <memory>
#include <string>

#include "ConsoleHost.h"
#include "CoreState.h"
#include "LineEditor.h"
#include "LineReader.h"
#include "Platform.h"
#include "ProgramFiles.h"
#include "ProgramStore.h"
#include "ProgramText.h"
#include "Recovery.h"
#include "RunCache.h"
#include "RunLoop.h"

namespace marigold::console {
namespace {

// The console's tables, for the whole life of a session.
using ConsoleTables = TableBlock;

// Raised by Ctrl-C during a run; the run loop stops at its next line.
volatile std::sig_atomic_t stopRequest = 0;

// A session's core over its own tables and run cache, with the rules and
// step budget of its options and Ctrl-C's stop request, and its host.
struct Session {
    Session(std::FILE* in, std::FILE* out, const SessionOptions& options)
        : tables(std::make_unique<ConsoleTables>()),
          // The run cache needs no initialisation, so it is not zeroed: start-up stays cheap.
          // (A plain new default-initialises, as make_unique_for_overwrite does; not
          // every standard library the console is built with has that yet.)
          cache(new RunCache),
          core(MakeCoreState(options.Rules, tables->View(cache.get()))),
          host(in, out, &stopRequest) {
        core.StopRequest = &stopRequest;
        core.StepBudget = options.StepBudget;
        stopRequest = 0;
        host.UseEditor(options.Editor);
    }

    std::unique_ptr<ConsoleTables> tables;
    std::unique_ptr<RunCache> cache;
    CoreState core;
    ConsoleHost host;
};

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
// Ctrl-C drops the typed text and gives Interrupted; piped, it keeps its
// default action.
ReadStatus ReadCommandLine(std::FILE* in, std::string& line, LineEditor* editor, bool atTerminal) {
    if (!atTerminal) return ReadLine(in, line, MaxLineLength);
    platform::InterruptScope scope(&stopRequest);
    const ReadStatus status = editor != nullptr ? editor->ReadLine(line, MaxLineLength, Overflow::Drop, true)
                                                : ReadLine(in, line, MaxLineLength);
    stopRequest = 0;
    return status;
}

void ListProgram(const CoreState& core, std::FILE* out) {
    ForEachLine(core, [out](int32_t line, const char* text) {
        std::fprintf(out, ProgramLineFormat, static_cast<int>(line), text);
    });
}

void ReportStop(const CoreState& core, std::FILE* err) {
    const int line = static_cast<int>(core.Run.CurrentLine);
    switch (core.Run.Stop) {
    case StopReason::Ended:
    case StopReason::StepBudgetSpent: return;
    case StopReason::Interrupted: {
        // The run stops between lines: name the line that would have run next.
        int32_t next = core.Run.CurrentLine;
        while (next >= 0 && next < SentinelLine && SlotText(core, next) == nullptr) ++next;
        std::fprintf(err, "marigold: stopped before line %d\n", static_cast<int>(next));
        return;
    }
    case StopReason::GosubOverflow:
        std::fprintf(err, "marigold: line %d: gosub nested deeper than %d\n", line, static_cast<int>(GosubDepth));
        return;
    case StopReason::ReturnWithoutGosub: std::fprintf(err, "marigold: line %d: return without gosub\n", line); return;
    case StopReason::LineOutOfRange:
        std::fprintf(err, "marigold: line %d: jump to line %d, outside 0 to %d\n", line,
                     static_cast<int>(core.Run.StopTarget), static_cast<int>(SentinelLine));
        return;
    }
}

}  // namespace

int RunConsole(std::FILE* in, std::FILE* out, std::FILE* err, const SessionOptions& options) {
    Session session(in, out, options);
    CoreState& core = session.core;
    ConsoleHost& host = session.host;
    Recovery* keeper = options.Keeper;
    // Before the program is thrown away; false: keep it and go on.
    const auto mayDiscard = [&](bool mayRefuse) {
        return keeper == nullptr || keeper->BeforeDiscard(core, err, mayRefuse);
    };

    std::fputs("\nMarigold v1.0\n\n", out);
    PlaceSentinel(core);
    if (!options.Preload.empty()) {
        LoadProgramFile(core, options.Preload, err, true);
        if (keeper != nullptr) keeper->MarkKept(core);
    }

    int status = 0;
    std::string line;
    std::string name;
    for (;;) {
        std::fputs("Ready\n", out);
        std::fflush(out);
        const bool atTerminal = options.Editor != nullptr || keeper != nullptr;
        const ReadStatus read = ReadCommandLine(in, line, options.Editor, atTerminal);
        if (read == ReadStatus::End || read == ReadStatus::Failed) {
            mayDiscard(false);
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
            if (mayDiscard(true)) break;
            continue;
        }
        if (first == 'r') {
            std::fflush(out);
            {
                // Ctrl-C stops a run and keeps the program; outside a run it acts as usual.
                platform::InterruptScope scope(&stopRequest);
                RunProgram(core, host);
            }
            if (host.InputEnded()) {  // input ended while the program waited for it
                mayDiscard(false);
                break;
            }
            std::fflush(out);
            ReportStop(core, err);
            stopRequest = 0;
        } else if (first == 'l' && second == 'o') {
            if (FileName(core.LineBuffer, name, err)) {
                // Loading into the kept program gives a kept program; a merge into changes does not.
                const bool kept = keeper != nullptr && !keeper->Changed(core);
                LoadProgramFile(core, name, err);
                if (kept) keeper->MarkKept(core);
            }
        } else if (first == 'l') {
            ListProgram(core, out);
        } else if (first == 'n') {
            if (mayDiscard(true)) {
                ClearProgram(core);
                if (keeper != nullptr) keeper->MarkKept(core);
            }
        } else if (first == 's') {
            if (FileName(core.LineBuffer, name, err) && SaveProgramFile(core, name, err) && keeper != nullptr) {
                keeper->MarkKept(core);
            }
        } else {
            StoreLineReporting(core, err, "");
        }
    }
    std::fflush(out);
    ClearProgram(core);
    return status;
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
            RunProgram(core, host);
        }
        std::fflush(out);
        if (host.InputEnded()) {
            status = 0;  // as at the prompt: the end of input ends the program
        } else {
            ReportStop(core, err);
            switch (core.Run.Stop) {
            case StopReason::Ended:
            case StopReason::StepBudgetSpent: status = 0; break;
            case StopReason::Interrupted: status = 130; break;
            case StopReason::GosubOverflow:
            case StopReason::ReturnWithoutGosub:
            case StopReason::LineOutOfRange: status = 1; break;
            }
        }
    }
    stopRequest = 0;
    std::fflush(out);
    ClearProgram(core);
    return status;
}

}  // namespace marigold::console
