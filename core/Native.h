// Native code for the quiet loop: its entries compiled to machine code, a
// region of consecutive entries at a time, once the quiet loop has run the
// region's lines enough for the code to pay for its writing.
//
// It is not a third definition of the language. It compiles the quiet
// loop's entries (QuietLoop.h) exactly as that loop executes them, and hands
// back to it, at that very line, whatever it does not handle: a Generic
// entry, an entry of a region it could not compile, and every statement that
// declines (a next or a return with nowhere to land, a full gosub stack, a
// computed target that the general loop must take). The step budget is
// counted line by line, exactly. The stop request is honoured before every
// jump and before and after every call of the host, so a run stops within
// the straight run of lines up to the next jump or host call (the general
// loop and the quiet loop check it before every line), and output and input
// happen exactly as the general loop would make them.
//
// The core asks the system for nothing: the front end supplies the memory
// (CodeMemory), whose pages are never writable and executable at once. Only
// x86-64 has a compiler; elsewhere, or with the build option off,
// CreateNativeCode gives null and the quiet loop runs everything.
#pragma once

#include <csignal>
#include <cstddef>
#include <cstdint>

#include "Code.h"
#include "CoreState.h"
#include "QuietLoop.h"

namespace marigold {

// Pages from the system for code, supplied by the front end.
struct CodeMemory {
    // Reserves `size` bytes (a multiple of PageSize), readable and writable,
    // not executable; null when the system refuses.
    void* (*Reserve)(std::size_t size);
    // Makes whole pages either writable and not executable, or executable
    // and not writable (then the processor's view of them is made current).
    // False when the system refuses.
    bool (*Protect)(void* start, std::size_t size, bool executable);
    void (*Release)(void* start, std::size_t size);
};

// What the compiler may assume of a page's size; the system's may be larger
// only if it is a multiple of it, which Protect then rounds to.
constexpr std::size_t NativePageSize = 4096;

struct NativeCode;

// Whether this build can compile to native code at all.
bool NativeCodeBuilt();

// A compiler and its memory, or null when this build has none or the
// system refuses the memory. Release with ReleaseNativeCode.
NativeCode* CreateNativeCode(const CodeMemory& memory);
void ReleaseNativeCode(NativeCode* native);

// How many lines the quiet loop must run for each entry of a region before
// the region is written (NativeDriver.h, CodeBook): each writer's own
// measured figure from the start, 0 to write code the first time a run
// reaches it (as the tests of the writers and MARIGOLD_NATIVE=dump do). Set
// so, a region pays no part of its own besides its entries' (FixedLines).
void SetNativePayLines(NativeCode& native, uint32_t lines);

// The general loop's call of the quiet loop from `line` ran `lines` lines
// there (after any native code handed back): how hot that is, for deciding
// when to write code.
void NoteQuietLines(NativeCode& native, const QuietTables& quiet, int32_t line, uint64_t lines);

// Forgets all code: the run cache it was written from has been rebuilt.
// (The code belongs to one state's run cache; a front end attaches a
// compiler to one state only.)
void ForgetNativeCode(NativeCode& native);

// Runs lines from `line` as RunQuiet does (same contract, same results),
// in native code where it can, compiling regions as it goes. The quiet loop
// is to run from the line it returns: that is where native code handed back.
// Without `counted` (a run with no step budget) the lines are not counted
// against `budget`, which can then never run out anyway. `quietToo` says
// whether the quiet loop may have lines to run from there; when it is
// false, native code stopped where the quiet loop would stop at once.
// `sliced` says that the code handed back only because it had run for a
// while (the WebAssembly writer's slices; machine code has none), which is
// where a run that pauses pauses (CoreState::PauseLines).
int32_t RunNative(NativeCode& native, QuietTables& quiet, const Instruction* pool, RunState& run, QuietHost& io,
                  const volatile std::sig_atomic_t* stopRequest, int32_t line, bool counted, uint64_t& budget,
                  int32_t& lastExecuted, bool& quietToo, bool& sliced);

// What has been compiled since the cache was last rebuilt: each entry's
// line, kind and code bytes, for reading with a disassembler.
// The text comes in pieces, each handed to `write` with `context`.
using DumpWriter = void (*)(void* context, const char* text);
void DumpNativeCode(const NativeCode& native, const QuietTables& quiet, DumpWriter write, void* context);

// By the quiet loop's index: entries at which running native code is not
// worth going into it (their next line is most likely one the general loop
// runs); the quiet loop runs them. Null in a build without native code.
const bool* NotWorthEntering(const NativeCode& native);

// Figures for measuring: bytes of code written, and regions compiled.
struct NativeFigures {
    std::size_t CodeBytes;
    std::size_t Regions;
    std::size_t Entries;
};
NativeFigures NativeCodeFigures(const NativeCode& native);

}  // namespace marigold
