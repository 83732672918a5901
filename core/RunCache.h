// What a run may keep between executions of a line: the next stored line for
// every slot, each executed line's statement decoded once, and the quiet
// loop's entries.
//
// Everything here depends only on the stored texts. A run whose store has
// changed since the cache was built (its generation count differs) rebuilds
// the index and forgets every decoded statement before it executes anything.
// A line is decoded the first time it runs after that: through
// PrepareStatement and DecodeStatement, as every line of a run without the
// cache, so the in-store rewrite of the comparison pairs happens exactly when
// it would without it. Its arguments are then compiled; a statement that
// still reads LineBuffer (text print, or an argument that did not compile) is
// prepared and decoded afresh every time it runs, as without the cache.
//
// The cache itself is the front end's memory (see CoreTables::Cache). The
// compiled code lives in the state's pool (CoreState::Code): a rebuild sizes
// it for every line of the store to fit (see ReserveInstructions), so every
// line that can be compiled is, however long the program; ClearProgram
// releases it. A run allocates nothing after the rebuild.
#pragma once

#include <cstddef>
#include <cstdint>

#include "CoreState.h"
#include "Limits.h"
#include "QuietLoop.h"
#include "Statement.h"

namespace marigold {

struct RunCache {
    uint16_t NextStored[SlotCount];   // FirstStoredAtOrAbove for every n
    Statement Statements[SlotCount];  // by slot; Undecoded until the line runs
    QuietTables Quiet;
};

// Makes the pool hold at least `count` instructions. Growing forgets the
// compiled code (a rebuild has none yet). When the heap refuses, the pool
// stays as it was and returns false: statements that do not fit are then
// left to the evaluator over the text, as deep expressions are.
bool ReserveInstructions(CoreState& core, std::size_t count);

// Rebuilds the cache when the store has changed since it was built.
void RefreshRunCache(CoreState& core);

// Gives the compiled code's memory back to the heap; the next run builds the
// cache again. For a front end about to need much memory at once, as a load
// does where the heap is small and fixed (the web build).
void ReleaseRunCode(CoreState& core);

// Prepares and decodes stored line `slot` into LineBuffer and the cache, with
// its arguments compiled where they can be.
void DecodeIntoCache(CoreState& core, int32_t slot);

}  // namespace marigold
