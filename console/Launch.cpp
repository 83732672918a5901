// Chooses what marigold does from its arguments. Line editing, history and
// the recovery file are for a person at a terminal only: with standard input
// piped, a session is exactly the plain one.
#include "Launch.h"

#include <algorithm>
#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <memory>
#include <string>
#include <system_error>
#include <vector>

#include "Checker.h"
#include "CommandLoop.h"
#include "LineEditor.h"
#include "Options.h"
#include "Platform.h"
#include "Recovery.h"
#include "StateFolder.h"
#include "Trace.h"

namespace marigold::console {
namespace {

bool AtTerminal() { return platform::IsTerminal(stdin); }

// The editor needs the terminal on both sides: it echoes what is typed.
std::unique_ptr<LineEditor> EditorForTerminal(platform::OwnFolder* stateFolder) {
    if (!AtTerminal() || !platform::IsTerminal(stdout)) return nullptr;
    return OpenLineEditor(stateFolder);
}

// A person at a terminal of a build without the line editor, where the
// terminal does not edit lines itself, is told once how to get it.
void TellHowToGetLineEditing(std::FILE* err) {
    if (LineEditingBuiltIn() || platform::ConsoleEditsLines() || !platform::IsTerminal(err)) return;
    std::fputs(
        "marigold: built without line editing, so cursor keys do nothing here; install libedit "
        "(Debian: apt-get install libedit-dev pkg-config) and build again to edit lines and keep a history\n",
        err);
}

// The page: a person types, but the page edits the lines and keeps Ctrl-C at
// the prompt to itself, so lines are read as piped. The words for lines that
// do nothing, the recovery file in the working folder, which is the page's
// file store, and the page's debugger watching the runs.
int PageSession(SessionOptions options, std::FILE* out, std::FILE* err) {
    std::string problem;
    platform::OwnFolder folder;
    std::error_code error;
    const std::filesystem::path here = std::filesystem::current_path(error);
    if (error)
        problem = "no working folder: " + error.message();
    else
        folder.Open(here.string(), problem);
    Recovery keeper(folder.IsOpen() ? &folder : nullptr, problem);
    options.Keeper = &keeper;
    options.TypedByPerson = true;
    options.Watcher = platform::PageRunWatcher();
    return RunConsole(stdin, out, err, options);
}

// The trace of --trace, when asked for: whole lines at once when standard
// error is a terminal.
std::unique_ptr<TraceWatcher> TraceFor(TraceMode mode, std::FILE* err) {
    if (mode == TraceMode::Off) return nullptr;
    return std::make_unique<TraceWatcher>(err, mode, platform::IsTerminal(err));
}

int Interactive(const std::string& preload, TraceMode trace, std::FILE* out, std::FILE* err) {
    SessionOptions options;
    options.Preload = preload;
    options.Native = NativeModeFrom(std::getenv("MARIGOLD_NATIVE"));
    const auto tracer = TraceFor(trace, err);
    options.Watcher = tracer.get();
    if (!AtTerminal())
        return platform::TypedInPage() ? PageSession(options, out, err) : RunConsole(stdin, out, err, options);
    TellHowToGetLineEditing(err);
    options.AtTerminal = true;
    int status = 0;
    {
        // A hangup or a termination request keeps an unsaved program first.
        const platform::TerminationScope termination;
        std::string problem;
        platform::OwnFolder folder;
        const std::string path = StateFolder(problem);
        if (!path.empty() && !folder.Open(path, problem)) {
            std::fprintf(err, "marigold: %s; no history and no recovery file\n", problem.c_str());
        }
        platform::OwnFolder* own = folder.IsOpen() ? &folder : nullptr;
        const auto editor = EditorForTerminal(own);
        Recovery keeper(own, problem);
        options.Editor = editor.get();
        options.Keeper = &keeper;
        status = RunConsole(stdin, out, err, options);
    }
    // The terminal is as it was found: now the signal may end the program.
    platform::EndIfTerminated();
    return status;
}

int Script(const std::string& file, TraceMode trace, std::FILE* out, std::FILE* err) {
    SessionOptions options;
    options.Native = NativeModeFrom(std::getenv("MARIGOLD_NATIVE"));
    const auto tracer = TraceFor(trace, err);
    options.Watcher = tracer.get();
    // Answers to input statements are edited but kept in no history.
    const auto editor = EditorForTerminal(nullptr);
    options.Editor = editor.get();
    options.AtTerminal = AtTerminal();
    return RunScript(file, stdin, out, err, options);
}

int Run(const Invocation& invocation, std::FILE* out, std::FILE* err) {
    switch (invocation.mode) {
    case Invocation::Mode::Session: return Interactive({}, invocation.trace, out, err);
    case Invocation::Mode::LoadAndStay: return Interactive(invocation.files.front(), invocation.trace, out, err);
    case Invocation::Mode::Script: return Script(invocation.files.front(), invocation.trace, out, err);
    case Invocation::Mode::Check: {
        int status = 0;
        for (const std::string& file : invocation.files) status = std::max(status, CheckProgramFile(file, out, err));
        return status;
    }
    case Invocation::Mode::Help: WriteUsage(out); return 0;
    case Invocation::Mode::Version: WriteVersion(out); return 0;
    case Invocation::Mode::Misuse: break;
    }
    // One line and where to look: the whole usage would bury the problem.
    std::fprintf(err, "marigold: %s; try 'marigold --help'\n", invocation.problem.c_str());
    return MisuseStatus;
}

// Every byte written, or one line saying what was lost (on standard error,
// when that still works) and WriteFailedStatus, as cat and the shells do.
int Finish(int status, std::FILE* out, std::FILE* err) {
    errno = 0;
    const bool outFailed = std::fflush(out) != 0 || std::ferror(out) != 0;
    int error = platform::StandardStreamError(out);
    if (error == 0) error = errno;
    if (outFailed) {
        if (error != 0) {
            std::fprintf(err, "marigold: standard output: cannot write: %s\n", std::strerror(error));
        } else {
            std::fputs("marigold: standard output: cannot write\n", err);
        }
    }
    const bool errFailed = std::fflush(err) != 0 || std::ferror(err) != 0;
    return outFailed || errFailed ? WriteFailedStatus : status;
}

}  // namespace

int RunMarigold(int argc, char** argv) {
    platform::IgnoreFileSizeSignal();
    std::FILE* out = platform::StandardStream(1);
    std::FILE* err = platform::StandardStream(2);
    const std::vector<std::string> arguments(argv + (argc > 0 ? 1 : 0), argv + (argc > 0 ? argc : 0));
    const Invocation invocation = ParseArguments(arguments);
    return Finish(Run(invocation, out, err), out, err);
}

}  // namespace marigold::console
