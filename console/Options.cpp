// Command-line options of the console program.
#include "Options.h"

#include "Version.h"

namespace marigold::console {

// Reads the arguments once, left to right. Help and version return at once and ignore what
// follows, so ["-h", "--bogus"] gives Help while ["--bogus", "-h"] gives Misuse. The mode and
// file-count rules are checked only after the last argument, so options and files may come in any
// order.
Invocation ParseArguments(const std::vector<std::string>& arguments) {
    Invocation invocation;
    // Clears the files so that a Misuse carries only its problem, and returns a copy of the
    // invocation for the caller to pass straight back.
    const auto misuse = [&](std::string problem) {
        invocation.mode = Invocation::Mode::Misuse;
        invocation.problem = std::move(problem);
        invocation.files.clear();
        return invocation;
    };
    bool optionsEnded = false;
    for (std::size_t i = 0; i < arguments.size(); ++i) {
        const std::string& argument = arguments[i];
        // A lone "-" is one character long, so it is taken as a file name and never as an option.
        const bool isOption = !optionsEnded && argument.size() > 1 && argument[0] == '-';
        if (!isOption) {
            invocation.files.push_back(argument);
            continue;
        }
        if (argument == "--") {
            optionsEnded = true;
        } else if (argument == "-h" || argument == "--help") {
            invocation.mode = Invocation::Mode::Help;
            return invocation;
        } else if (argument == "--version") {
            invocation.mode = Invocation::Mode::Version;
            return invocation;
        } else if (argument == "-i" || argument == "--check") {
            // Only a Session may turn into another mode, so "-i --check" and even "-i -i" are
            // refused.
            if (invocation.mode != Invocation::Mode::Session) return misuse("'" + argument + "' with another mode");
            invocation.mode = argument == "-i" ? Invocation::Mode::LoadAndStay : Invocation::Mode::Check;
        } else if (argument == "--trace" || argument == "--trace=vars") {
            // A later --trace replaces an earlier one: "--trace=vars --trace" gives Lines.
            invocation.trace = argument == "--trace" ? TraceMode::Lines : TraceMode::Variables;
        } else {
            return misuse("unknown option '" + argument + "'");
        }
    }
    switch (invocation.mode) {
    case Invocation::Mode::Session:
        if (invocation.files.size() > 1) return misuse("one program file at a time");
        // No mode flag with one file means run it and exit; with no files it stays the interactive
        // session.
        if (invocation.files.size() == 1) invocation.mode = Invocation::Mode::Script;
        break;
    case Invocation::Mode::LoadAndStay:
        if (invocation.files.size() != 1) return misuse("-i takes one program file");
        break;
    case Invocation::Mode::Check:
        if (invocation.files.empty()) return misuse("--check needs at least one program file");
        // Trace is checked here and not at --check, so "--trace --check a.bas" is refused just as
        // "--check a.bas --trace" is.
        if (invocation.trace != TraceMode::Off) return misuse("--check runs nothing to trace");
        break;
    default: break;
    }
    return invocation;
}

void WriteUsage(std::FILE* to) {
    // Written with fputs and not printf, so nothing in the text is read as a format.
    std::fputs(
        "Usage: marigold                  the interpreter: program lines and commands at \"Ready\"\n"
        "       marigold FILE             run the program in FILE, then exit\n"
        "       marigold -i FILE          load FILE, then stay at \"Ready\"\n"
        "       marigold --check FILE...  list what the language would silently misread\n"
        "       marigold --trace[=vars] [[-i] FILE]\n"
        "                                 as above, and each line a run executes goes to\n"
        "                                 standard error as it runs: [10][20][30]; with\n"
        "                                 =vars also the variables it changed: [20 a=5]\n"
        "       marigold -h | --help      this help\n"
        "       marigold --version        the version\n"
        "\n"
        "A first line starting with #! is skipped, so a program file can be a script\n"
        "(#!/usr/bin/env marigold). Exit status of FILE: 0 after a normal end, 1 when\n"
        "the file cannot be loaded or the run stops with a message, 130 after Ctrl-C.\n"
        "Exit status of --check: 0 clean, 1 findings, 2 a file that cannot be read.\n"
        "Exit status 2 also when the command line is not understood, and 3 (with a\n"
        "message) in every mode when standard output or error cannot be written.\n",
        to);
}

void WriteVersion(std::FILE* to) { std::fprintf(to, "marigold %s\n", kMarigoldVersion); }

}  // namespace marigold::console
