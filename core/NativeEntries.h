// What the compilers of the quiet loop to machine code (Native.cpp) and to
// WebAssembly (NativeWasm.cpp) both read of its entries: which kinds compare
// or may decline, how many entries there are, which are not worth entering,
// the kinds' names. (What they do alike is NativeDriver.h.)
#pragma once

#include <cstdint>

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
    case FastKind::IfRemainderPow2K:
    case FastKind::AssignRandom: MARIGOLD_HOST_KIND_CASES MARIGOLD_ASSIGN_KIND_CASES return false;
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
    case FastKind::IfComputed:
        // A stop asked before the call: compiled code, which looks for it
        // only on jumps, looks before each host call too, as the general
        // loop looks before every line.
        MARIGOLD_HOST_KIND_CASES return true;
    case FastKind::Generic:  // never entered: handed back before it
    case FastKind::Nothing:
    case FastKind::For:
    case FastKind::Goto:
    case FastKind::If:
    case FastKind::IfRemainderPow2K:
    case FastKind::AssignRandom:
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
    case FastKind::AssignRandom:
    case FastKind::For: MARIGOLD_HOST_KIND_CASES return generic(k + 1);
    }
    return generic(k + 1);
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
