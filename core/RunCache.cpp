// Building the run cache: the index of stored lines, and statements decoded
// and compiled the first time they run.
#include "RunCache.h"

#include <initializer_list>

#include "Compile.h"
#include "Prepare.h"

namespace marigold {

void RefreshRunCache(CoreState& core) {
    RunCache& cache = *core.Cache;
    if (cache.BuiltFor == core.Store.Generation) return;
    auto next = static_cast<uint16_t>(SlotCount);
    for (int32_t line = SlotCount - 1; line >= 0; --line) {
        if (core.Store.Slots[line] != nullptr) {
            next = static_cast<uint16_t>(line);
            cache.Statements[line].Kind = StatementKind::Undecoded;
        }
        cache.NextStored[line] = next;
    }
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
