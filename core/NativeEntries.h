// What the compilers of the quiet loop to machine code (Native.cpp) and to
// WebAssembly (NativeWasm.cpp) both read of its entries.
#pragma once

#include <csignal>
#include <cstdint>

#include "QuietLoop.h"

namespace marigold {

inline bool IsComparisonKind(FastKind kind) {
    switch (kind) {
    case FastKind::IfEqualK:
    case FastKind::IfNotEqualK:
    case FastKind::IfLessK:
    case FastKind::IfGreaterK:
    case FastKind::IfAtMostK:
    case FastKind::IfAtLeastK:
    case FastKind::IfCompare:
    case FastKind::IfCompareK:
    case FastKind::IfCompareV:
    case FastKind::IfCodeCompareK:
    case FastKind::IfCodeCompareV: return true;
    default: return kind >= FastKind::IfPairEqualK && kind <= FastKind::IfPairRemainderV;
    }
}

// Kinds that may leave at their own line without executing it: whoever goes
// to them makes the state to leave with current first.
inline bool MayDecline(FastKind kind) {
    switch (kind) {
    case FastKind::Next:
    case FastKind::GotoComputed:
    case FastKind::Gosub:
    case FastKind::GosubComputed:
    case FastKind::Return:
    case FastKind::IfComputed: return true;
    default: return false;
    }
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
    default:
        if (st.Kind == FastKind::If || IsComparisonKind(st.Kind) || st.Kind == FastKind::IfRemainderPow2K) {
            return generic(st.Target) && generic(k + 1);
        }
        return generic(k + 1);
    }
}

// The stop request of a run that has none.
inline constexpr std::sig_atomic_t NoStopRequest = 0;

// RunNative's first steps, the same for both compilers: the index of the
// entry a run from `line` starts at, or NoIndex when compiled code has
// nothing to do there and the line goes back as it is, `quietToo` saying
// whether the quiet loop may run it.
inline uint32_t FirstEntry(const QuietTables& quiet, const bool* shortEntries,
                           const volatile std::sig_atomic_t* stopRequest, int32_t line, uint64_t budget,
                           bool& quietToo) {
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
