// Chooses what marigold does from its arguments. Line editing, history and
// the recovery file are for a person at a terminal only: with standard input
// piped, a session is exactly the plain one.
#include "Launch.h"

#include <algorithm>
#include <cstdio>
#include <cstdlib>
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
void TellHowToGetLineEditing() {
    if (LineEditingBuiltIn() || platform::ConsoleEditsLines() || !platform::IsTerminal(stderr)) return;
    std::fputs(
        "marigold: built without line editing, so cursor keys do nothing here; install libedit "
        "(Debian: apt-get install libedit-dev pkg-config) and build again to edit lines and keep a history\n",
        stderr);
}

// The page: a person types, but the page edits the lines and keeps Ctrl-C at
// the prompt to itself, so lines are read as piped. The words for lines that
// do nothing, and the recovery file in the working folder, which is the
// page's file store.
int PageSession(SessionOptions options) {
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
    return RunConsole(stdin, stdout, stderr, options);
}

int Interactive(const std::string& preload) {
    SessionOptions options;
    options.Preload = preload;
    options.Native = NativeModeFrom(std::getenv("MARIGOLD_NATIVE"));
    if (!AtTerminal())
        return platform::TypedInPage() ? PageSession(options) : RunConsole(stdin, stdout, stderr, options);
    TellHowToGetLineEditing();
    options.AtTerminal = true;
    int status = 0;
    {
        // A hangup or a termination request keeps an unsaved program first.
        const platform::TerminationScope termination;
        std::string problem;
        platform::OwnFolder folder;
        const std::string path = StateFolder(problem);
        if (!path.empty() && !folder.Open(path, problem)) {
            std::fprintf(stderr, "marigold: %s; no history and no recovery file\n", problem.c_str());
        }
        platform::OwnFolder* own = folder.IsOpen() ? &folder : nullptr;
        const auto editor = EditorForTerminal(own);
        Recovery keeper(own, problem);
        options.Editor = editor.get();
        options.Keeper = &keeper;
        status = RunConsole(stdin, stdout, stderr, options);
    }
    // The terminal is as it was found: now the signal may end the program.
    platform::EndIfTerminated();
    return status;
}

int Script(const std::string& file) {
    SessionOptions options;
    options.Native = NativeModeFrom(std::getenv("MARIGOLD_NATIVE"));
    // Answers to input statements are edited but kept in no history.
    const auto editor = EditorForTerminal(nullptr);
    options.Editor = editor.get();
    options.AtTerminal = AtTerminal();
    return RunScript(file, stdin, stdout, stderr, options);
}

}  // namespace

int RunMarigold(int argc, char** argv) {
    platform::IgnoreFileSizeSignal();
    const std::vector<std::string> arguments(argv + (argc > 0 ? 1 : 0), argv + (argc > 0 ? argc : 0));
    const Invocation invocation = ParseArguments(arguments);
    switch (invocation.mode) {
    case Invocation::Mode::Session: return Interactive({});
    case Invocation::Mode::LoadAndStay: return Interactive(invocation.files.front());
    case Invocation::Mode::Script: return Script(invocation.files.front());
    case Invocation::Mode::Check: {
        int status = 0;
        for (const std::string& file : invocation.files)
            status = std::max(status, CheckProgramFile(file, stdout, stderr));
        return status;
    }
    case Invocation::Mode::Help: WriteUsage(stdout); return 0;
    case Invocation::Mode::Version: WriteVersion(stdout); return 0;
    case Invocation::Mode::Misuse: break;
    }
    // One line and where to look: the whole usage would bury the problem.
    std::fprintf(stderr, "marigold: %s; try 'marigold --help'\n", invocation.problem.c_str());
    return MisuseStatus;
}

}  // namespace marigold::console
