// Building the run cache: the index of stored lines, and statements decoded
// and compiled the first time they run.
#include "RunCache.h"

#include <cstdint>
#include <initializer_list>

#include "Compile.h"
#include "Prepare.h"

namespace marigold {
namespace {

// The orders of left and right for which a comparison holds: bit 0 less,
// bit 1 equal, bit 2 greater.
uint8_t OrderMask(BinaryOp op) {
    switch (op) {
    case BinaryOp::Equal: return 0b010;
    case BinaryOp::NotEqual: return 0b101;
    case BinaryOp::Less: return 0b001;
    case BinaryOp::Greater: return 0b100;
    case BinaryOp::AtMost: return 0b011;
    case BinaryOp::AtLeast: return 0b110;
    default: return 0;
    }
}

FastStatement MakeFast(RunCache& cache, int32_t slot, const Statement& st) {
    FastStatement fast{FastKind::Generic, st.Variable, 0, static_cast<uint16_t>(slot), 0, 0, st.A, st.B};
    // The loop goes on at the next entry, which must be a stored line.
    if (st.NeedsText || FollowOf(cache, slot) == NoIndex) return fast;
    auto jumpTo = [&](FastKind constant, FastKind computed, const CompiledExpr& target) {
        if (target.Shape != ExprShape::Constant) return computed;
        const uint16_t to = LandingIndex(cache.NextIndex, target.Value);
        if (to == NoIndex) return computed;
        fast.Target = to;
        fast.TargetLine = static_cast<uint16_t>(target.Value);
        return constant;
    };
    const bool constantTarget = st.A.Shape == ExprShape::Constant;
    switch (st.Kind) {
    case StatementKind::Nothing: fast.Kind = FastKind::Nothing; break;
    case StatementKind::Assign: {
        const auto op = static_cast<BinaryOp>(st.A.Op);
        if (st.A.Shape == ExprShape::Code) {
            fast.Kind = FastKind::AssignCode;
        } else if (st.A.Shape == ExprShape::VariableVariable && op == BinaryOp::Add) {
            fast.Kind = FastKind::AssignSum;
        } else if (st.A.Shape == ExprShape::VariableConstant && (op == BinaryOp::Add || op == BinaryOp::Subtract)) {
            fast.Kind = FastKind::AssignAdd;
            if (op == BinaryOp::Subtract) fast.A.Value = WrapSub(0, st.A.Value);
        } else {
            fast.Kind = FastKind::Assign;
        }
        break;
    }
    case StatementKind::For: fast.Kind = FastKind::For; break;
    case StatementKind::Next: fast.Kind = FastKind::Next; break;
    case StatementKind::Return: fast.Kind = FastKind::Return; break;
    case StatementKind::Goto:
        // A constant target that the general loop must handle stays Generic.
        fast.Kind = jumpTo(FastKind::Goto, constantTarget ? FastKind::Generic : FastKind::GotoComputed, st.A);
        break;
    case StatementKind::Gosub:
        fast.Kind = jumpTo(FastKind::Gosub, constantTarget ? FastKind::Generic : FastKind::GosubComputed, st.A);
        break;
    case StatementKind::If: {
        fast.Kind = jumpTo(FastKind::If, FastKind::IfComputed, st.B);
        BinaryOp op{};
        if (fast.Kind == FastKind::If && SplitComparison(st.A, cache, fast.A, op, fast.B)) {
            const bool pair = fast.A.Shape == ExprShape::VariableVariable;
            const bool code = fast.A.Shape == ExprShape::Code;
            const auto pairOp = static_cast<BinaryOp>(fast.A.Op);
            if (fast.B.Shape == ExprShape::Constant) {
                fast.Kind = pair ? PairKind(pairOp, false) : code ? FastKind::IfCodeCompareK : FastKind::IfCompareK;
            } else if (fast.B.Shape == ExprShape::Variable) {
                fast.Kind = pair ? PairKind(pairOp, true) : code ? FastKind::IfCodeCompareV : FastKind::IfCompareV;
            } else {
                fast.Kind = FastKind::IfCompare;
            }
            fast.Op = OrderMask(op);
        }
        break;
    }
    default: break;
    }
    return fast;
}

}  // namespace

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
    // The quiet loop's entries in the order of the lines: the first stored
    // line at or above n has as many stored lines below it as its index.
    uint16_t index = 0;
    for (int32_t line = 0; line < SlotCount; ++line) {
        cache.NextIndex[line] = cache.NextStored[line] == SlotCount ? NoIndex : index;
        if (cache.NextStored[line] == line) {
            cache.Fast[index].Kind = FastKind::Generic;
            cache.Fast[index].Line = static_cast<uint16_t>(line);
            ++index;
        }
    }
    // The for lines outlive a run and may be used by a next without a for.
    for (std::size_t v = 0; v < VariableCount; ++v) cache.ForFollow[v] = FollowOf(cache, core.Run.ForLine[v]);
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
    core.Cache->Fast[core.Cache->NextIndex[slot]] = MakeFast(*core.Cache, slot, st);
}

}  // namespace marigold
