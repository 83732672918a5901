// What the compilers of the quiet loop to machine code (Native.cpp) and to
// WebAssembly (NativeWasm.cpp) both read of its entries, and what they do
// alike: the run's tables they work on, when to write code and write it all
// again, RunNative's first steps and its resume loop, and the dump.
#pragma once

#include <csignal>
#include <cstdint>
#include <cstdio>

#include "Native.h"
#include "QuietLoop.h"

namespace marigold {

// Every switch here and in the compilers names each kind (no default), so
// that a new kind does not build until each says what it does with it.

// The kinds that compare A with B and jump to Target when the orders in Op
// hold (the IfEqualK... kinds hold their comparison's orders there too).
inline bool IsComparisonKind(FastKind kind) {
    switch (kind) {
        MARIGOLD_COMPARE_KIND_CASES
        MARIGOLD_CONSTANT_COMPARE_KIND_CASES
        MARIGOLD_PAIR_KIND_CASES return true;
    case FastKind::Generic:
    case FastKind::Nothing:
    case FastKind::For:
    case FastKind::Next:
    case FastKind::Goto:
    case FastKind::GotoComputed:
    case FastKind::Gosub:
    case FastKind::GosubComputed:
    case FastKind::Return:
    case FastKind::If:
    case FastKind::IfComputed:
    case FastKind::IfRemainderPow2K: MARIGOLD_ASSIGN_KIND_CASES return false;
    }
    return false;
}

// Kinds that may leave at their own line without executing it: whoever goes
// to them makes the state to leave with current first.
inline bool MayDecline(FastKind kind) {
    switch (kind) {
    case FastKind::Next:  // no stored line after its for
    case FastKind::GotoComputed:
    case FastKind::Gosub:  // a full gosub stack
    case FastKind::GosubComputed:
    case FastKind::Return:  // no gosub, or no stored line after it
    case FastKind::IfComputed: return true;
    case FastKind::Generic:  // never entered: handed back before it
    case FastKind::Nothing:
    case FastKind::For:
    case FastKind::Goto:
    case FastKind::If:
    case FastKind::IfRemainderPow2K:
        MARIGOLD_ASSIGN_KIND_CASES
        MARIGOLD_COMPARE_KIND_CASES
        MARIGOLD_CONSTANT_COMPARE_KIND_CASES
        MARIGOLD_PAIR_KIND_CASES return false;
    }
    return false;
}

// How many entries the quiet loop's table holds: one for every stored line.
inline uint32_t EntryCount(const QuietTables& quiet) {
    for (int32_t line = SentinelLine; line >= 0; --line) {
        if (quiet.NextIndex[line] != NoIndex) return quiet.NextIndex[line] + 1U;
    }
    return 0;
}

// Whether entry k most likely goes on to a Generic entry: then running it
// in the quiet loop costs less than going into compiled code and out again.
inline bool LeadsToGeneric(const QuietTables& quiet, uint32_t k) {
    const FastStatement& st = quiet.Fast[k];
    auto generic = [&quiet](uint32_t index) { return quiet.Fast[index].Kind == FastKind::Generic; };
    switch (st.Kind) {
    case FastKind::Goto:
    case FastKind::Gosub: return generic(st.Target);
    case FastKind::Next:
        for (uint32_t f = k; f-- > 0;) {
            if (quiet.Fast[f].Kind == FastKind::For && quiet.Fast[f].Variable == st.Variable) return generic(f + 1);
        }
        return false;
    case FastKind::Return:
    case FastKind::GotoComputed:
    case FastKind::GosubComputed:
    case FastKind::IfComputed: return false;
    case FastKind::AssignAddGoto: return generic(quiet.Fast[k + 1].Target);
    case FastKind::If:
    case FastKind::IfRemainderPow2K:
        MARIGOLD_COMPARE_KIND_CASES
        MARIGOLD_CONSTANT_COMPARE_KIND_CASES
        MARIGOLD_PAIR_KIND_CASES return generic(st.Target) && generic(k + 1);
    case FastKind::Generic:
    case FastKind::Nothing:
    case FastKind::Assign:
    case FastKind::AssignCode:
    case FastKind::AssignAdd:
    case FastKind::AssignSum:
    case FastKind::AssignMultiplyK:
    case FastKind::AssignDivideK:
    case FastKind::AssignRemainderK:
    case FastKind::AssignDividePow2:
    case FastKind::AssignDivideNegPow2:
    case FastKind::AssignRemainderPow2:
    case FastKind::For: return generic(k + 1);
    }
    return generic(k + 1);
}

// The run's tables that compiled code works on in place. (The x86-64 code
// reads them from its context on every entry; the WebAssembly code has their
// addresses written into it, and is written again when they move.)
struct RunTables {
    int32_t* Variables;
    int32_t* ForLimit;
    int32_t* ForLine;
    int32_t* GosubStack;
    uint16_t* ForFollow;
    uint16_t* GosubFollow;
    const uint16_t* NextIndex;
    const volatile std::sig_atomic_t* Stop;
    bool operator==(const RunTables&) const = default;
};

inline RunTables TablesOf(QuietTables& quiet, RunState& run, const volatile std::sig_atomic_t* stopRequest) {
    return RunTables{run.Variables,   run.ForLimit,      run.ForLine,     run.GosubStack,
                     quiet.ForFollow, quiet.GosubFollow, quiet.NextIndex, stopRequest};
}

// Code is written as the run first reaches it, when the lines after it may
// not have been decoded yet; so the first code is short and ends in jumps
// that go round (the table of entries, the dispatch loop). Forgetting all
// code and writing every decoded entry again in one piece, the first time
// and whenever the run comes to an entry without code, a few times as more
// lines are decoded (it is cheap to write), gives long pieces with direct
// jumps.
constexpr unsigned MostRewrites = 16;

inline bool RewritesAll(std::size_t regionsWritten, bool resumed, unsigned rewrites) {
    return (regionsWritten == 0 || resumed) && rewrites < MostRewrites;
}

// RunNative's resume loop: runs the code of entry `index`, writing it first
// where there is none, and goes on wherever the code hands back an index it
// has no code for, until the code leaves for good or an entry keeps no code
// (then `quietToo` says whether the quiet loop may run it). The writer
// supplies
//   bool HasCode(uint32_t index);
//   bool EnsureCode(uint32_t index, bool resumed);  // false: the entry keeps no code
//   uint32_t Enter(uint32_t index);  // the index the code handed back, or NoIndex
template <typename Writer>
void RunEntries(Writer& writer, const QuietTables& quiet, uint32_t index, bool& quietToo) {
    bool resumed = false;
    for (;;) {
        if (!writer.HasCode(index) && !writer.EnsureCode(index, resumed)) {
            // An entry the quiet loop runs, but without code (no room, or a
            // kind the writer hands back).
            quietToo = quiet.Fast[index].Kind != FastKind::Generic;
            return;
        }
        index = writer.Enter(index);
        if (index == NoIndex) return;
        resumed = true;
    }
}

// One line of the dump: `head` (an entry's line, kind and offset), then
// `length` bytes of code.
inline void DumpCode(DumpWriter write, void* context, const char* head, const uint8_t* bytes, uint32_t length) {
    write(context, head);
    char text[8];
    for (uint32_t b = 0; b < length; ++b) {
        std::snprintf(text, sizeof text, " %02x", bytes[b]);
        write(context, text);
    }
    write(context, "\n");
}

// RunNative's first steps, the same for both compilers: the index of the
// entry a run from `line` starts at, or NoIndex when compiled code has
// nothing to do there and the line goes back as it is, `quietToo` saying
// whether the quiet loop may run it. A run without a stop request gets
// NoStopRequest.
inline uint32_t FirstEntry(const QuietTables& quiet, const bool* shortEntries,
                           const volatile std::sig_atomic_t*& stopRequest, int32_t line, uint64_t budget,
                           bool& quietToo) {
    if (stopRequest == nullptr) stopRequest = &NoStopRequest;
    quietToo = false;
    if (static_cast<uint32_t>(line) > static_cast<uint32_t>(SentinelLine)) return NoIndex;
    const uint32_t index = quiet.NextIndex[line];
    if (index == NoIndex || *stopRequest != 0 || budget == 0) return NoIndex;
    // A line the general loop runs: nothing to do here (and often asked).
    if (quiet.Fast[index].Kind == FastKind::Generic) return NoIndex;
    // A line that most likely goes on to one: the quiet loop's, cheaper to
    // go into. (The caller looks first, NotWorthEntering.)
    if (shortEntries[index]) {
        quietToo = true;
        return NoIndex;
    }
    return index;
}

// The kind's name, for the dumps.
inline const char* FastKindName(FastKind kind) {
#define MARIGOLD_KIND_TEXT(kind) #kind,
#define MARIGOLD_PAIR_KIND_TEXTS(name) MARIGOLD_PAIR_KINDS(MARIGOLD_KIND_TEXT, name)
    static constexpr const char* Names[] = {MARIGOLD_FAST_KINDS(MARIGOLD_KIND_TEXT)
                                                MARIGOLD_BINARY_OPS(MARIGOLD_PAIR_KIND_TEXTS)};
#undef MARIGOLD_PAIR_KIND_TEXTS
#undef MARIGOLD_KIND_TEXT
    return Names[static_cast<uint8_t>(kind)];
}

}  // namespace marigold
