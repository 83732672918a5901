// Building the run cache: the index of stored lines, and statements decoded
// and compiled the first time they run.
#include "RunCache.h"

#include <cstdint>
#include <initializer_list>

#include "Compile.h"
#include "Prepare.h"

namespace marigold {

std::size_t InstructionBound(const char* stored) {
    // Preparation copies at most MaxLineLength characters; each argument has one End.
    std::size_t length = 0;
    while (length < MaxLineLength && stored[length] != '\0') ++length;
    return 2 * (length + 1);
}

bool ReserveInstructions(CoreState& core, std::size_t count) {
    RunCache& cache = *core.Cache;
    if (count <= cache.PoolCapacity) return true;
    if (count > SIZE_MAX / sizeof(Instruction)) return false;
    void* block = core.Rules.Allocate(count * sizeof(Instruction));
    if (block == nullptr) return false;
    if (cache.Pool != nullptr) core.Rules.Release(cache.Pool);
    cache.Pool = static_cast<Instruction*>(block);
    cache.PoolCapacity = count;
    cache.PoolUsed = 0;
    return true;
}

void ReleaseInstructions(CoreState& core) {
    RunCache& cache = *core.Cache;
    if (cache.Pool != nullptr) core.Rules.Release(cache.Pool);
    cache.Pool = nullptr;
    cache.PoolCapacity = 0;
    cache.PoolUsed = 0;
}

void RefreshRunCache(CoreState& core) {
    RunCache& cache = *core.Cache;
    if (cache.BuiltFor == core.Store.Generation) return;
    auto next = static_cast<uint16_t>(SlotCount);
    std::size_t needed = 0;
    for (int32_t line = SlotCount - 1; line >= 0; --line) {
        if (const char* stored = core.Store.Slots[line]) {
            next = static_cast<uint16_t>(line);
            cache.Statements[line].Kind = StatementKind::Undecoded;
            needed += InstructionBound(stored);
        }
        cache.NextStored[line] = next;
    }
    // Each line is decoded at most once per build, so this is room for all.
    ReserveInstructions(core, needed);
    cache.PoolUsed = 0;
    cache.BuiltFor = core.Store.Generation;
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
        compiled = CompileExpression(core.LineBuffer + argument->Value, core.Rules, *core.Cache, code);
        if (compiled) *argument = code;
    }
    st.NeedsText = st.Kind == StatementKind::PrintText || !compiled;
    core.Cache->Statements[slot] = st;
}

}  // namespace marigold
