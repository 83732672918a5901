// The run loop over the run cache: the same walk, the same statements, with
// each line decoded once instead of prepared and parsed on every execution.
//
// Decoding follows ExecuteStatement's dispatch test for test on the prepared
// text (including the cuts of for and if), and compiles every argument from
// the exact position the statement would evaluate it from. Statements whose
// work is mostly the host's (text print, input, key) or whose expressions do
// not fit the compiled form are marked Prepared: the loop prepares them and
// hands them to ExecuteStatement every time, exactly as the plain loop does.
#include "CachedRun.h"

#include <cstring>

#include "Compile.h"
#include "Evaluator.h"
#include "Prepare.h"
#include "Random.h"
#include "RunLoop.h"

namespace marigold {
namespace {

// The prepared statement as the dispatch sees it: a copy of LineBuffer that
// the decoder may cut, and its length.
struct DecodeText {
    char Text[LineBufferSize];
    std::size_t Length;

    char At(std::size_t k) const { return k <= Length ? Text[k] : '\0'; }
    const char* From(std::size_t k) const { return Text + (k <= Length ? k : Length); }
    std::size_t Cut(const char* pair) {
        char* found = std::strstr(Text, pair);
        if (found == nullptr) return Length;
        *found = '\0';
        return static_cast<std::size_t>(found - Text);
    }
};

bool Compile(CoreState& core, const char* text, CompiledExpr& out) {
    return CompileExpression(text, core.Rules, *core.Cache, out);
}

// Decodes the statement that PrepareStatement has just put into LineBuffer.
CachedStatement Decode(CoreState& core) {
    static_assert(LineBufferSize <= sizeof(DecodeText::Text));
    DecodeText s;
    s.Length = core.StatementLength;
    std::memcpy(s.Text, core.LineBuffer, s.Length + 1);

    CachedStatement st{};
    bool ok = true;
    auto one = [&](CachedKind kind, std::size_t position) {
        st.Kind = kind;
        ok = Compile(core, s.From(position), st.A);
    };

    if (s.At(1) == '=') {
        st.Variable = static_cast<unsigned char>(s.At(0));
        one(s.At(3) == 'n' ? CachedKind::AssignRandom : CachedKind::Assign, s.At(3) == 'n' ? 5 : 2);
    } else {
        switch (s.At(0)) {
        case 'e':
            st.Kind = CachedKind::End;
            break;
        case 'f': {
            const std::size_t cut = s.Cut("to");
            st.Kind = CachedKind::For;
            st.Variable = static_cast<unsigned char>(s.At(3));
            ok = Compile(core, s.From(5), st.A) && Compile(core, s.From(cut + 2), st.B);
            break;
        }
        case 'g':
            if (s.At(2) == 's') {
                one(CachedKind::Gosub, 5);
            } else {
                one(CachedKind::Goto, 4);
            }
            break;
        case 'i':
            if (s.At(1) == 'n') {
                st.Kind = CachedKind::Prepared;  // input
            } else {
                const std::size_t cut = s.Cut("th");
                st.Kind = CachedKind::If;
                ok = Compile(core, s.From(2), st.A) && Compile(core, s.From(cut + 4), st.B);
            }
            break;
        case 'k':
            st.Kind = CachedKind::Prepared;
            break;
        case 'n':
            st.Kind = CachedKind::Next;
            st.Variable = static_cast<unsigned char>(core.LineBuffer[core.LastChar]);
            break;
        case 'p':
            if (s.At(5) == '"') {
                st.Kind = CachedKind::Prepared;  // text print: the host takes the text from LineBuffer
            } else {
                one(CachedKind::PrintNumber, 5);
            }
            break;
        case 'r':
            st.Kind = s.At(2) == 'm' ? CachedKind::Nothing : CachedKind::Return;
            break;
        case 's':
            one(CachedKind::Sound, 5);
            break;
        case 'v':
            one(CachedKind::Vibrate, 7);
            break;
        case 'w':
            one(CachedKind::Wait, 4);
            break;
        default:
            st.Kind = CachedKind::Nothing;
            break;
        }
    }
    if (!ok) st.Kind = CachedKind::Prepared;
    return st;
}

void Rebuild(CoreState& core) {
    RunCache& cache = *core.Cache;
    auto next = static_cast<uint16_t>(SlotCount);
    for (int32_t line = SlotCount - 1; line >= 0; --line) {
        if (core.Store.Slots[line] != nullptr) {
            next = static_cast<uint16_t>(line);
            cache.Statements[line].Kind = CachedKind::Undecoded;
        }
        cache.NextStored[line] = next;
    }
    cache.PoolUsed = 0;
    cache.BuiltFor = core.Store.Generation;
}

// Puts into LineBuffer what the plain loop leaves there after executing
// `line` last: its prepared text with the cut that for and if make.
void RestoreLineBuffer(CoreState& core, int32_t line) {
    PrepareStatement(core, core.Store.Slots[line]);
    const CachedKind kind = core.Cache->Statements[line].Kind;
    const char* pair = kind == CachedKind::For ? "to" : kind == CachedKind::If ? "th" : nullptr;
    if (pair == nullptr) return;
    if (char* found = std::strstr(core.LineBuffer, pair)) *found = '\0';
}

}  // namespace

StopReason RunProgramCached(CoreState& core, Host& host) {
    RunCache& cache = *core.Cache;
    if (cache.BuiltFor != core.Store.Generation) Rebuild(core);
    RunState& run = core.Run;
    run.GosubTop = 0;
    run.Stop = StopReason::Ended;
    std::memset(run.Variables, 0, VariableCount * sizeof(int32_t));
    int32_t* const variables = run.Variables;
    const volatile std::sig_atomic_t* const stopRequest = core.StopRequest;
    uint64_t budget = core.StepBudget != 0 ? core.StepBudget : UINT64_MAX;

    StopReason stop = StopReason::Ended;
    int32_t line = 1;
    int32_t restoreLine = -1;  // last line executed from its decoded form, if it was the last one executed

    auto jump = [&](int32_t target) {
        if (target < 0 || target > SentinelLine) {
            run.StopTarget = target;
            stop = StopReason::LineOutOfRange;
            return;
        }
        line = target - 1;
    };

    while (line != 0) {
        if (stopRequest != nullptr && *stopRequest != 0) {
            stop = StopReason::Interrupted;
            break;
        }
        if (budget-- == 0) {
            stop = StopReason::StepBudgetSpent;
            break;
        }
        if (static_cast<uint32_t>(line) > static_cast<uint32_t>(SentinelLine)) {
            run.StopTarget = line;
            stop = StopReason::LineOutOfRange;
            break;
        }
        const uint16_t slot = cache.NextStored[line];
        if (slot == SlotCount) {  // no sentinel placed: nothing more to run
            line = SentinelLine;
            break;
        }
        line = slot;
        CachedStatement& st = cache.Statements[slot];
        if (st.Kind == CachedKind::Undecoded) {
            PrepareStatement(core, core.Store.Slots[slot]);
            st = Decode(core);
        }
        run.CurrentLine = line;  // what the host may see during the statement
        host.BeforeStatement();
        restoreLine = line;
        switch (st.Kind) {
        case CachedKind::Undecoded:
        case CachedKind::Nothing:
            break;
        case CachedKind::End:
            line = -1;
            break;
        case CachedKind::Assign:
            variables[st.Variable] = EvalCompiled(cache, st.A, variables);
            break;
        case CachedKind::AssignRandom: {
            const int32_t draw = RandomNext(core);
            const int32_t bound = EvalCompiled(cache, st.A, variables);
            variables[st.Variable] = WrapAdd(SafeDiv(draw, SafeDiv(32767, bound)), 1);
            break;
        }
        case CachedKind::For:
            variables[st.Variable] = EvalCompiled(cache, st.A, variables);
            run.ForLimit[st.Variable] = EvalCompiled(cache, st.B, variables);
            run.ForLine[st.Variable] = line;
            break;
        case CachedKind::Next: {
            int32_t& value = variables[st.Variable];
            value = WrapAdd(value, 1);
            if (value <= run.ForLimit[st.Variable]) line = run.ForLine[st.Variable];
            break;
        }
        case CachedKind::Goto:
            jump(EvalCompiled(cache, st.A, variables));
            break;
        case CachedKind::Gosub: {
            if (run.GosubTop >= GosubDepth) {
                stop = StopReason::GosubOverflow;
                break;
            }
            const int32_t target = EvalCompiled(cache, st.A, variables);
            if (target >= 0 && target <= SentinelLine) run.GosubStack[run.GosubTop++] = line;
            jump(target);
            break;
        }
        case CachedKind::Return:
            if (run.GosubTop <= 0) {
                stop = StopReason::ReturnWithoutGosub;
                break;
            }
            line = run.GosubStack[--run.GosubTop];
            break;
        case CachedKind::If:
            if (EvalCompiled(cache, st.A, variables) != 0) jump(EvalCompiled(cache, st.B, variables));
            break;
        case CachedKind::PrintNumber:
            host.PrintNumber(EvalCompiled(cache, st.A, variables));
            break;
        case CachedKind::Sound:
            host.Sound(EvalCompiled(cache, st.A, variables));
            break;
        case CachedKind::Vibrate:
            host.Vibrate(EvalCompiled(cache, st.A, variables));
            break;
        case CachedKind::Wait:
            host.Wait(EvalCompiled(cache, st.A, variables));
            break;
        case CachedKind::Prepared:
            run.Stop = StopReason::Ended;
            PrepareStatement(core, core.Store.Slots[slot]);
            ExecuteStatement(core, host);
            line = run.CurrentLine;
            stop = run.Stop;
            restoreLine = -1;  // LineBuffer already holds what the plain loop leaves
            break;
        }
        if (stop != StopReason::Ended) break;
        line = WrapAdd(line, 1);
    }

    run.CurrentLine = line;
    run.Stop = stop;
    if (restoreLine >= 0) RestoreLineBuffer(core, restoreLine);
    return stop;
}

}  // namespace marigold
