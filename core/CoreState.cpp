// Making the interpreter's state over the tables a front end hands over.
#include "CoreState.h"

#include <cstring>

namespace marigold {

CoreState MakeCoreState(const CoreRules& rules, const CoreTables& tables) {
    CoreState core{};
    core.Rules = rules;
    core.Store.Slots = tables.Slots;
    core.Store.Generation = 1;
    for (int32_t line = 0; line < SlotCount; ++line) core.Store.Slots[line] = nullptr;
    core.LineBuffer = tables.LineBuffer;
    std::memset(core.LineBuffer, 0, LineBufferSize);
    core.Run.Variables = tables.Variables;
    core.Run.ForLimit = tables.ForLimit;
    core.Run.ForLine = tables.ForLine;
    core.Run.GosubStack = tables.GosubStack;
    std::memset(core.Run.Variables, 0, VariableCount * sizeof(int32_t));
    std::memset(core.Run.ForLimit, 0, VariableCount * sizeof(int32_t));
    std::memset(core.Run.ForLine, 0, VariableCount * sizeof(int32_t));
    std::memset(core.Run.GosubStack, 0, GosubDepth * sizeof(int32_t));
    core.RandomState = 1;
    core.ExpressionCursor = core.LineBuffer;
    // The cache's memory comes uninitialised; CacheBuiltFor 0 says that
    // nothing in it belongs to a store yet, and there is no pool.
    core.Cache = tables.Cache;
    core.CacheBuiltFor = 0;
    core.Native = nullptr;
    core.Code = CodePool{nullptr, 0, 0};
    return core;
}

}  // namespace marigold
