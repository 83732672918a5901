// The command line of marigold: a session, a script, a check, help or version.
#pragma once

#include <cstdio>
#include <string>
#include <vector>

namespace marigold::console {

// What --trace writes: nothing, the lines run, or the lines with the
// variables each changed.
enum class TraceMode { Off, Lines, Variables };

struct Invocation {
    enum class Mode {
        Session,      // no arguments: the interactive interpreter
        Script,       // FILE: load, run, exit
        LoadAndStay,  // -i FILE: load, then the interactive interpreter
        Check,        // --check FILE...: list what the language would misread
        Help,         // -h, --help
        Version,      // --version
        Misuse,       // anything else: one line on standard error, status 2
    };
    Mode mode = Mode::Session;
    // --trace (Lines) and --trace=vars (Variables): for a session and a script.
    TraceMode trace = TraceMode::Off;
    std::vector<std::string> files;
    std::string problem;  // for Misuse: what was wrong
};

// Reads the arguments after the program name. "--" ends the options, so that
// a file whose name starts with "-" can be given.
Invocation ParseArguments(const std::vector<std::string>& arguments);

// The exit status for a command line that is not understood.
constexpr int MisuseStatus = 2;

// The exit status when standard output or standard error could not be
// written (a full disk, the file-size limit): whatever else happened, since
// part of what was said is lost.
constexpr int WriteFailedStatus = 3;

void WriteUsage(std::FILE* to);
void WriteVersion(std::FILE* to);

}  // namespace marigold::console
