// The console command loop and the one instance of the core's state it owns.
#include "CommandLoop.h"

#include <csignal>
#include <cstring>
#include <memory>
#include <string>

#include "ConsoleHost.h"
#include "CoreState.h"
#include "LineReader.h"
#include "ProgramFiles.h"
#include "ProgramStore.h"
#include "ProgramText.h"
#include "RunCache.h"
#include "RunLoop.h"

namespace marigold::console {
namespace {

// The console's tables, for the whole life of a session.
using ConsoleTables = TableBlock;

// Raised by Ctrl-C during a run; the run loop stops at its next line.
volatile std::sig_atomic_t stopRequest = 0;

extern "C" void OnInterrupt(int) { stopRequest = 1; }

// Ctrl-C stops a run and keeps the program; outside a run it acts as usual.
class InterruptScope {
public:
    InterruptScope() {
        stopRequest = 0;
        struct sigaction action {};
        action.sa_handler = OnInterrupt;
        sigemptyset(&action.sa_mask);
        action.sa_flags = 0;  // no restart: a wait for input returns at once
        sigaction(SIGINT, &action, &previous_);
    }
    ~InterruptScope() { sigaction(SIGINT, &previous_, nullptr); }
    InterruptScope(const InterruptScope&) = delete;
    InterruptScope& operator=(const InterruptScope&) = delete;

private:
    struct sigaction previous_ {};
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

void ListProgram(const CoreState& core, std::FILE* out) {
    ForEachLine(core, [out](int32_t line, const char* text) {
        std::fprintf(out, ProgramLineFormat, static_cast<int>(line), text);
    });
}

void ReportStop(const CoreState& core, std::FILE* err) {
    const int line = static_cast<int>(core.Run.CurrentLine);
    switch (core.Run.Stop) {
    case StopReason::Ended:
    case StopReason::StepBudgetSpent:
        return;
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
    case StopReason::ReturnWithoutGosub:
        std::fprintf(err, "marigold: line %d: return without gosub\n", line);
        return;
    case StopReason::LineOutOfRange:
        std::fprintf(err, "marigold: line %d: jump to line %d, outside 0 to %d\n", line,
                     static_cast<int>(core.Run.StopTarget), static_cast<int>(SentinelLine));
        return;
    }
}

}  // namespace

int RunConsole(std::FILE* in, std::FILE* out, std::FILE* err, const SessionOptions& options) {
    auto tables = std::make_unique<ConsoleTables>();
    // The run cache needs no initialisation, so it is not zeroed: start-up stays cheap.
    auto cache = std::make_unique_for_overwrite<RunCache>();
    CoreState core = MakeCoreState(options.Rules, tables->View(cache.get()));
    core.StopRequest = &stopRequest;
    core.StepBudget = options.StepBudget;
    stopRequest = 0;
    ConsoleHost host(in, out, &stopRequest);

    std::fputs("\nMarigold v1.0\n\n", out);
    PlaceSentinel(core);

    int status = 0;
    std::string line;
    std::string name;
    for (;;) {
        std::fputs("Ready\n", out);
        std::fflush(out);
        const ReadStatus read = ReadLine(in, line, MaxLineLength);
        if (read == ReadStatus::End || read == ReadStatus::Failed) break;
        if (read == ReadStatus::Interrupted) continue;
        if (read == ReadStatus::TooLong) {
            std::fprintf(err, "marigold: line longer than %zu characters ignored\n", MaxLineLength);
            continue;
        }
        std::memcpy(core.LineBuffer, line.c_str(), line.size() + 1);
        const char first = core.LineBuffer[0];
        const char second = first == '\0' ? '\0' : core.LineBuffer[1];
        if (first == 'q') break;
        if (first == 'r') {
            std::fflush(out);
            {
                InterruptScope scope;
                RunProgram(core, host);
            }
            if (host.InputEnded()) break;  // input ended while the program waited for it
            std::fflush(out);
            ReportStop(core, err);
            stopRequest = 0;
        } else if (first == 'l' && second == 'o') {
            if (FileName(core.LineBuffer, name, err)) LoadProgramFile(core, name, err);
        } else if (first == 'l') {
            ListProgram(core, out);
        } else if (first == 'n') {
            ClearProgram(core);
        } else if (first == 's') {
            if (FileName(core.LineBuffer, name, err)) SaveProgramFile(core, name, err);
        } else {
            StoreLineReporting(core, err, "");
        }
    }
    std::fflush(out);
    ClearProgram(core);
    return status;
}

}  // namespace marigold::console
