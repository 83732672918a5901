// The program store: one text per line number, found by direct indexing.
#pragma once

#include "CoreState.h"

namespace marigold {

extern const char EndSentinel[];  // "e": executed as an end statement

// Puts the end sentinel into slot 9999.
void PlaceSentinel(CoreState& core);

// What StoreLine did.
enum class StoreResult : uint8_t {
    Stored,       // the text after the first blank is the slot's text now
    Emptied,      // the line has no blank: the slot is empty now
    OutOfRange,   // the number is outside 0..9998: nothing changed
    OutOfMemory,  // no block for the text: the slot is empty now
};

// Stores, replaces or deletes the line held in LineBuffer: the number at its
// start picks the slot, the text after its first blank becomes the slot's
// text; a line without a blank empties the slot. Numbers outside 0..9998 are
// not stored and change nothing.
StoreResult StoreLine(CoreState& core);

// Empties slots 0..9998 (the sentinel stays) and returns the run cache's
// pool of compiled code to the heap.
void ClearProgram(CoreState& core);

// The text of slot `line` (0..9999), or null when the slot is empty.
inline const char* SlotText(const CoreState& core, int32_t line) { return core.Store.Slots[line]; }

// The first stored slot at or above `line` (0..9999), the sentinel's
// included; SlotCount when there is none. Where the walk of a run lands
// after a step or a jump, and so the line a run that stopped before `line`
// would have run next.
inline int32_t FirstStoredAtOrAbove(const CoreState& core, int32_t line) {
    char* const* slots = core.Store.Slots;
    while (slots[line] == nullptr && line < SentinelLine) ++line;
    return slots[line] != nullptr ? line : SlotCount;
}

// Calls visit(line, text) for every stored line from 0 to 9998 in ascending
// order; the sentinel is never visited.
template <typename Visit>
void ForEachLine(const CoreState& core, Visit&& visit) {
    for (int32_t line = 0; line <= LastLine; ++line) {
        if (const char* text = core.Store.Slots[line]) visit(line, text);
    }
}

// Line-number readers and digit converters for the two builds' rules. All
// saturate at the 32-bit limits, whatever the width of the host's long.
int32_t ReadDecimalLineNumber(const char* line);  // as atoi reads it
int32_t ConvertDecimalDigits(const char* digits, const char** end);
int32_t ReadBase0LineNumber(const char* line);                      // as strtol reads it in base 0
int32_t ConvertBase10Digits(const char* digits, const char** end);  // strtol, base 10

}  // namespace marigold
