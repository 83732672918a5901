// The interpreter's whole state: one plain aggregate that every core operation takes first.
#pragma once

#include <csignal>
#include <cstddef>
#include <cstdint>

#include "Code.h"
#include "Limits.h"

namespace marigold {

struct RunCache;
struct NativeCode;

// What differs between the two builds, chosen when the state is made.
struct CoreRules {
    // Reads the line number at the start of a line (leading blanks and sign allowed).
    int32_t (*ReadLineNumber)(const char* line);
    // Converts the digit run at `digits` (which starts with a digit) and
    // reports where it ends. Values beyond 32 bits saturate.
    int32_t (*ConvertDigits)(const char* digits, const char** end);
    // The heap that program lines live in; Allocate may return null.
    void* (*Allocate)(std::size_t size);
    void (*Release)(void* block);
};

// Rules of the console build: atoi-style line numbers, the C heap.
CoreRules ConsoleRules();

// The memory that a front end hands to the core. The console gives static
// arrays; the handheld thread gives its own heap blocks.
struct CoreTables {
    char** Slots;         // SlotCount text references
    char* LineBuffer;     // LineBufferSize bytes
    int32_t* Variables;   // VariableCount entries
    int32_t* ForLimit;    // VariableCount entries
    int32_t* ForLine;     // VariableCount entries
    int32_t* GosubStack;  // GosubDepth entries
    // Optional: memory for the run cache, which makes runs faster and changes
    // nothing else. Without it every run prepares and parses each line afresh.
    // Its contents need no initialisation.
    RunCache* Cache = nullptr;
};

// The six tables as one object, for front ends and tests that keep them
// together (the handheld thread allocates them one by one instead).
struct TableBlock {
    char* Slots[SlotCount];
    char LineBuffer[LineBufferSize];
    int32_t Variables[VariableCount];
    int32_t ForLimit[VariableCount];
    int32_t ForLine[VariableCount];
    int32_t GosubStack[GosubDepth];

    CoreTables View(RunCache* cache = nullptr) {
        return CoreTables{Slots, LineBuffer, Variables, ForLimit, ForLine, GosubStack, cache};
    }
};

struct ProgramStore {
    char** Slots;  // [0, SlotCount); null = empty; slot 9999 holds the end sentinel
    // Counts the changes of the slots (StoreLine, ClearProgram, PlaceSentinel),
    // never 0, so that what was built from the slots can tell it is stale.
    // Preparation's in-place rewrites do not count.
    uint64_t Generation;
};

// Why a run ended. Everything but Ended is reported by the front end.
enum class RunEnd : uint8_t {
    Ended,               // end statement, the sentinel, or a jump to line 0
    Interrupted,         // the front end asked the run to stop
    StepBudgetSpent,     // the run executed its allowed number of lines
    GosubOverflow,       // gosub with every stack entry in use
    ReturnWithoutGosub,  // return with an empty stack
    LineOutOfRange,      // jump target below 0 or above 9999
    Paused,              // the run gave its front end a turn (PauseLines); ContinueProgram goes on
};

struct RunState {
    int32_t CurrentLine;  // 0..9999 while running
    int32_t* Variables;   // by character code
    int32_t* ForLimit;    // by loop variable: limit of its last for
    int32_t* ForLine;     // by loop variable: line of its last for
    int32_t* GosubStack;  // line numbers of pending gosubs
    int32_t GosubTop;     // 0..GosubDepth, entries in use
    RunEnd Stop;          // why the last run ended
    int32_t StopTarget;   // for LineOutOfRange: the target asked for
    // Lines the run has executed (what the step budget counts): kept current
    // before every host call of a run whose host watches (BeforeStatement not
    // empty), set when any run ends. Native code counts no lines in a run
    // without a step budget (counting would slow it); after such a run
    // StepsCounted is false and Steps holds only the lines run elsewhere.
    uint64_t Steps;
    bool StepsCounted;
    // The variable (its character code) the line about to run assigns, 0 for
    // none; kept with Steps.
    uint8_t Assigns;
    // The loops whose for ran in this run and whose next has not yet gone
    // past the limit, by variable (bit v of word v/32). Kept by the general
    // loop only, so exact whenever the host watches.
    uint32_t OpenFor[VariableCount / 32];
};

struct CoreState {
    CoreRules Rules;
    ProgramStore Store;
    char* LineBuffer;                   // LineBufferSize bytes
    char InputBuffer[InputBufferSize];  // zero-terminated
    RunState Run;
    uint32_t RandomState;          // 1 at start
    const char* ExpressionCursor;  // next character the evaluator reads
    std::size_t LastChar;          // index in LineBuffer of the statement's last character
    std::size_t StatementLength;   // length of the prepared statement
    // Set by the front end (a signal handler, for example) to stop a run at
    // the next line; cleared by the front end.
    const volatile std::sig_atomic_t* StopRequest;
    uint64_t StepBudget;  // lines a run may execute; 0 = no limit
    // 0: a run goes on until it ends. Else it pauses (RunEnd::Paused, before
    // a line) once it has run this many lines since it began or went on,
    // counted as the step budget counts them, and whenever compiled code
    // hands back at the end of its slice (Native.h): a front end that has
    // only this thread gets a turn every so often during a long run.
    uint64_t PauseLines;
    RunCache* Cache;  // null: the plain run loop
    // The store generation the cache's contents belong to; 0: none (so the
    // cache's memory needs no initialisation).
    uint64_t CacheBuiltFor;
    // The compiled code of the cache's statements, from the rules' heap:
    // sized when the cache is rebuilt, returned by ClearProgram.
    CodePool Code;
    // The quiet loop's native code (Native.h), owned by the front end that
    // attached it; null: the quiet loop runs everything.
    NativeCode* Native;
};

// Makes a state over the given tables: empty store, zeroed run tables, the
// random state 1. The sentinel is not placed: that is the front end's step.
CoreState MakeCoreState(const CoreRules& rules, const CoreTables& tables);

}  // namespace marigold
