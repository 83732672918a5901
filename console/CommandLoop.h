// The console program: banner, "Ready", and the command table.
#pragma once

#include <cstdint>
#include <cstdio>
#include <string>

#include "CoreState.h"

namespace marigold::console {

class LineEditor;
class Recovery;
class RunWatcher;

// What a session may be given besides its streams: tests and fuzzing use a
// heap that fails on request and a bound on the lines a run executes.
enum class NativeMode : uint8_t { Off, On, Dump };

// The mode MARIGOLD_NATIVE asks for: "off" (or "0") and "dump"; On otherwise.
NativeMode NativeModeFrom(const char* setting);

struct SessionOptions {
    CoreRules Rules = ConsoleRules();
    uint64_t StepBudget = 0;  // lines one run may execute; 0 = no limit
    // At a terminal: reads command lines and input answers (null: plain lines).
    LineEditor* Editor = nullptr;
    // At a terminal or in the page: keeps a program that new, quit or the end
    // of input would lose.
    Recovery* Keeper = nullptr;
    // Standard input is a terminal (a person types): lines read without an
    // editor lose the bytes of cursor and function keys, Ctrl-C at the prompt
    // drops the typed line, and a save under a name with a blank at its
    // start or end says so.
    bool AtTerminal = false;
    // A person types the lines, though not at a terminal (the page): lines
    // that do nothing and the checker's findings on stored lines are said on
    // `err` as at a terminal; reading stays as with piped input.
    bool TypedByPerson = false;
    // A program file loaded after the banner, before the first prompt (-i FILE).
    std::string Preload;
    // Native code for the quiet loop where the build and the system allow it;
    // Dump also writes the code to `err` after each run.
    NativeMode Native = NativeMode::On;
    // Watches each run that it says it watches (RunWatcher.h); null: none.
    RunWatcher* Watcher = nullptr;
};

// Runs one console session over the given streams until quit or the end of
// `in`, or until a write to `out` or `err` fails; returns the exit status (0,
// or WriteFailedStatus after a failed write). Diagnostics go to `err`, never
// to `out`.
// Sessions keep no state between them, so several may run one after another.
int RunConsole(std::FILE* in, std::FILE* out, std::FILE* err, const SessionOptions& options = {});

// Loads the program file `path` (a first line starting "#!" skipped) and runs
// it once, with no banner and no prompt; `in` answers its input and key
// statements. Returns 0 after a normal end, 1 when the file cannot be loaded
// whole or the run stops with a message, 130 after Ctrl-C, WriteFailedStatus
// when a write to `out` or `err` failed (a failed write stops the run). A run that ends
// normally although no line of the file does anything (every line misread,
// as with upper-case keywords) adds one line on `err` pointing to --check.
int RunScript(const std::string& path, std::FILE* in, std::FILE* out, std::FILE* err,
              const SessionOptions& options = {});

}  // namespace marigold::console
