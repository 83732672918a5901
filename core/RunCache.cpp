// Building the run cache: the index of stored lines, and statements decoded
// and compiled the first time they run.
#include "RunCache.h"

#include <cstdint>
#include <initializer_list>

#include "Compile.h"
#include "Native.h"
#include "Prepare.h"
#include "ProgramStore.h"

namespace marigold {
namespace {

// Most instructions the compiled arguments of one stored text can need.
// Every instruction but an argument's End stands for a character of the
// argument (a load for a constant's or variable's characters, an operation
// for its operator, a negation for its "-"); the prepared statement is no
// longer than the stored text, and a statement's two arguments may read the
// same characters.
std::size_t InstructionBound(const char* stored) {
    // Preparation copies at most MaxLineLength characters; each argument has one End.
    std::size_t length = 0;
    while (length < MaxLineLength && stored[length] != '\0') ++length;
    return 2 * (length + 1);
}

}  // namespace

bool ReserveInstructions(CoreState& core, std::size_t count) {
    CodePool& pool = core.Code;
    if (count <= pool.Capacity) return true;
    if (count > SIZE_MAX / sizeof(Instruction)) return false;
    void* block = core.Rules.Allocate(count * sizeof(Instruction));
    if (block == nullptr) return false;
    if (pool.Instructions != nullptr) core.Rules.Release(pool.Instructions);
    pool.Instructions = static_cast<Instruction*>(block);
    pool.Capacity = count;
    pool.Used = 0;
    return true;
}

void RefreshRunCache(CoreState& core) {
    RunCache& cache = *core.Cache;
    if (core.CacheBuiltFor == core.Store.Generation) return;
    std::size_t needed = 0;
    int32_t next = -1;
    for (int32_t line = 0; line < SlotCount; ++line) {
        // One walk over the slots in all: a search starts only past the last one found.
        if (line > next) next = FirstStoredAtOrAbove(core, line);
        cache.NextStored[line] = static_cast<uint16_t>(next);
        if (const char* stored = core.Store.Slots[line]) {
            cache.Statements[line].Kind = StatementKind::Undecoded;
            needed += InstructionBound(stored);
        }
    }
    IndexQuietLines(cache.Quiet, cache.NextStored, core.Run.ForLine);
    if (core.Native != nullptr) ForgetNativeCode(*core.Native);
    // Each line is decoded at most once per build, so this is room for all.
    ReserveInstructions(core, needed);
    core.Code.Used = 0;
    core.CacheBuiltFor = core.Store.Generation;
}

void ReleaseRunCode(CoreState& core) {
    if (core.Code.Instructions != nullptr) core.Rules.Release(core.Code.Instructions);
    core.Code = CodePool{nullptr, 0, 0};
    core.CacheBuiltFor = 0;  // what the cache holds refers to the pool
}

void DecodeIntoCache(CoreState& core, int32_t slot) {
    PrepareStatement(core, core.Store.Slots[slot]);
    Statement st = DecodeStatement(core);
    // Each argument from the exact position (and after the exact cut) the
    // statement evaluates it from. After the first one that does not compile,
    // the rest stay text too: the statement reads LineBuffer anyway.
    bool compiled = true;
    for (CompiledExpr* argument : {&st.A, &st.B}) {
        if (!compiled || argument->Shape != ExprShape::Text) continue;
        CompiledExpr code{};
        compiled = CompileExpression(core.LineBuffer + argument->Value, core.Rules, core.Code, code);
        if (compiled) *argument = code;
    }
    st.NeedsText = st.Kind == StatementKind::PrintText || !compiled;
    core.Cache->Statements[slot] = st;
    MakeQuietEntry(core.Cache->Quiet, core.Code, slot, st);
}

}  // namespace marigold
