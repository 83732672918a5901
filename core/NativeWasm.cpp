// The quiet loop compiled to WebAssembly, for the WebAssembly build: the
// counterpart of Native.cpp's machine code, behind the same interface
// (Native.h), for the engine that runs this program to compile further.
//
// Each piece of code is a module of one function, run(context, index),
// which imports this program's own (shared) memory and works on the run's
// tables in place, their addresses written into it. The module is handed to
// the engine through JavaScript and its function put in this program's
// table of functions, so that the run calls it as it calls any function by
// its address.
//
// The function holds the entries it was written for, in index order, each
// one's code in a block of its own, inside a loop that dispatches on the
// index (br_table) to its entry points (EntryPoints; any other index it
// hands back): a jump to a later entry of the same function is a branch
// to that entry's code, a jump back over a few lines goes into a copy of
// them written as a loop of its own (FunctionWriter), any other jump goes
// round the dispatch. Falling off an entry is going on to the next one. The
// variables the code uses live in the
// function's locals while it runs and go back to memory when it returns, as
// do the gosub count, the steps left and what the quiet loop would return.
// It returns at an entry it has no code for (with that index as Resume, so
// that the run goes on in another function or writes one), where a
// statement declines, at a stop request (checked before every jump), when
// the budget runs out (counted line by line, exactly), and every so many
// jumps (Slice), which lets the engine swap in code it has optimised
// meanwhile: an engine uses a function's better code only from its next call.
// That return goes back to the general loop, where a run that pauses
// (CoreState::PauseLines) pauses: the code counts no lines without a step
// budget, so its slices are what bounds the time between pauses.
//
// The host's statements (print, input, key) call RunHostEntry, this
// program's function, imported into each module, by the rule both writers
// keep (WriteHostEntry): the variables in locals go to memory before the
// call, and the one input or key assigns comes back after it.
//
// The code is compiled from the quiet loop's entries exactly as RunQuiet
// executes them (QuietLoop.cpp), statement by statement.
#include "Native.h"

#include <algorithm>
#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <cstring>
#include <memory>
#include <new>
#include <vector>

#include "Grammar.h"
#include "Limits.h"
#include "NativeDriver.h"
#include "NativeEntries.h"
#include "WasmModule.h"

// The engine's side (NativeWasm.js): compiles a module's bytes, with the
// function at `host` in the table of functions as its import, and puts its
// function `run` in the table, giving its index there, or 0 when the engine
// refuses; and takes a function out of the table again.
extern "C" int32_t marigold_wasm_load(const uint8_t* bytes, uint32_t length, int32_t host);
extern "C" void marigold_wasm_unload(int32_t index);

namespace marigold {

namespace {

// What the code takes in and gives back, at the address in its first
// argument.
struct WasmContext {
    int32_t GosubTop;
    int32_t Executed;  // the slot of the last line executed; -1: none yet
    int32_t After;     // the line the general loop would go on from now
    uint32_t Resume;   // the index the code had none for; NoIndex otherwise
    uint32_t Sliced;   // 1: it handed back at the end of its slice (SliceJumps; set by Enter)
    uint64_t Left;
    QuietHost* Io;  // the run's, for the host kinds' calls (RunHostEntry)
};
static_assert(sizeof(void*) == 4, "the code addresses memory with 32 bits");

#define MARIGOLD_FIELD(field) static_cast<uint32_t>(offsetof(WasmContext, field))

constexpr int32_t NoneExecuted = -1;
constexpr int32_t SliceJumps = 1 << 20;     // jumps before the code returns to be called afresh
constexpr uint32_t SlicedIndex = 1U << 30;  // marks the index handed back at the end of a slice
constexpr uint32_t MostCopies = 4;          // copies within copies at most
// Copies of loops within copies of loops at most. Each loop's copy holds
// copies of the loops inside it, so that a nest doubles its code with every
// level, and the engine's optimising compiler takes longer than in
// proportion: a nest of six loops (coins) made 23 KB that took 92 ms to
// compile, against 12.6 KB and 20 ms with two; the innermost two run in
// copies either way (bench/README.md).
constexpr uint32_t MostLoopCopies = 2;
constexpr uint32_t CopyLength = 64;    // entries a copy holds at most
constexpr uint32_t CopyBudget = 4096;  // entries copied in one function at most
// The modules' bytes alive at once at most, for the whole program until its
// code is forgotten (an edit, a rewrite): what the engine keeps for them
// grows with them, and a program must not make it grow without end.
constexpr std::size_t MostModuleBytes = std::size_t{4} << 20;

using RunCode = void (*)(WasmContext*, uint32_t);

}  // namespace

struct NativeCode {
    WasmContext Context;
    RunTables Bound;                            // the tables the code was written for
    bool Counted;                               // the code counts lines against a budget
    CodeBook Book;                              // a region is a module; the entries' code at Offset in their module
    int32_t Function[SlotCount];                // by index: the table index of the function with its code; 0: none
    bool EntryPoint[SlotCount];                 // by index: its function's dispatch goes into its code (EntryPoints)
    uint32_t Module[SlotCount];                 // by index: which of Modules has its code
    std::vector<int32_t> Functions;             // every function in the table
    std::vector<std::vector<uint8_t>> Modules;  // their modules' bytes, for the dump
    bool Full;                                  // MostModuleBytes written: the rest runs in the quiet loop
};

namespace {

using namespace wasm;

// The function's locals: its two arguments, then the compiler's own, then
// one for each variable the code uses. (Scoped, so that their names read
// Local::Pc beside the kinds' and the context's own.)
enum class Local : uint32_t {
    Ctx,  // the arguments
    Start,
    Pc,  // i32
    Executed,
    After,
    GosubTop,
    LeftOperand,
    RightOperand,
    Swap,
    Value,
    Next,
    To,
    Slice,
    CopyLimit,                        // a for loop's copy's limit, one for each depth of copies
    CopyTo = CopyLimit + MostCopies,  // and the line after its for
    StepsLeft = CopyTo + MostCopies,  // i64
    FirstVariable,
};

// The index of `local`, or of the one `n` places after it: a copy's at its
// depth, a variable's in the order the code first uses them.
constexpr uint32_t LocalIndex(Local local, uint32_t n = 0) { return static_cast<uint32_t>(local) + n; }

constexpr uint32_t I32Locals = LocalIndex(Local::StepsLeft) - LocalIndex(Local::Pc);

// Whether RunQuiet's eval() of this argument can be compiled: not the text
// the evaluator reads.
bool CanWrite(const CompiledExpr& e) { return e.Shape != ExprShape::Text; }

bool Compilable(const FastStatement& st) {
    switch (st.Kind) {
    case FastKind::Generic: return false;  // handed back: the general loop runs it
    case FastKind::PrintText:
    case FastKind::Input:
    case FastKind::Key: return true;
    case FastKind::PrintNumber:
    case FastKind::AssignRandom:
    case FastKind::Assign:
    case FastKind::GotoComputed:
    case FastKind::GosubComputed:
    case FastKind::If:
    case FastKind::IfCompareK:
    case FastKind::IfCompareV: return CanWrite(st.A);
    case FastKind::For:
    case FastKind::IfComputed:
    case FastKind::IfCompare: return CanWrite(st.A) && CanWrite(st.B);
    case FastKind::Nothing:
    case FastKind::AssignCode:
    case FastKind::AssignAdd:
    case FastKind::AssignSum:
    case FastKind::AssignMultiplyK:
    case FastKind::AssignDivideK:
    case FastKind::AssignRemainderK:
    case FastKind::AssignDividePow2:
    case FastKind::AssignDivideNegPow2:
    case FastKind::AssignRemainderPow2:
    case FastKind::AssignAddGoto:
    case FastKind::Next:
    case FastKind::Goto:
    case FastKind::Gosub:
    case FastKind::Return:
    case FastKind::IfCodeCompareK:
    case FastKind::IfCodeCompareV:
    case FastKind::IfRemainderPow2K: MARIGOLD_CONSTANT_COMPARE_KIND_CASES MARIGOLD_PAIR_KIND_CASES return true;
    }
    return false;
}

// What the quiet loop's work for an entry weighs (CodeBook): 2 for the line
// itself, 1 for each operation or load its arguments take, 2 more for a
// division or a remainder (a test of the divisor and the engine's divide),
// 1 for the kind's own step where it has one beside its arguments. A line
// `x=y+z` weighs 3 (WeightUnit); the lines of the straight workload, with
// their divisions by constants, weigh about 4 to 8, and take about 3.5
// times as long in the quiet loop (bench/README.md). A host kind weighs only
// its line: its call costs code as much.
constexpr uint32_t LineWork = 2;
constexpr uint32_t DivisionWork = 2;

uint32_t OperationWork(BinaryOp op) {
    return 1 + (op == BinaryOp::Divide || op == BinaryOp::Remainder ? DivisionWork : 0);
}

uint32_t CodeWork(const Instruction* pool, int32_t offset) {
    uint32_t work = 0;
    for (const Instruction* in = pool + offset;; ++in) {
        const DecodedInstruction d = Decode(in->Code);
        if (d.Kind == InstructionKind::End) return work;
        work += d.Kind == InstructionKind::Binary ? OperationWork(d.Op) : 1;
    }
}

uint32_t ExprWork(const CompiledExpr& e, const Instruction* pool) {
    switch (e.Shape) {
    case ExprShape::Constant:
    case ExprShape::Variable:
    case ExprShape::Text: return 0;
    case ExprShape::VariableConstant:
    case ExprShape::VariableVariable:
    case ExprShape::ConstantVariable: return OperationWork(static_cast<BinaryOp>(e.Op));
    case ExprShape::Code: return CodeWork(pool, e.Value);
    }
    return 0;
}

uint32_t EntryWork(const FastStatement& st, const Instruction* pool) {
    switch (st.Kind) {
    case FastKind::Generic:
    case FastKind::Nothing:
    case FastKind::Goto: MARIGOLD_HOST_KIND_CASES return LineWork;
    case FastKind::Assign:
    case FastKind::If: return LineWork + ExprWork(st.A, pool);
    case FastKind::AssignCode: return LineWork + CodeWork(pool, st.A.Value);
    case FastKind::AssignAdd:
    case FastKind::AssignSum:
    case FastKind::AssignMultiplyK:
    case FastKind::AssignDividePow2:
    case FastKind::AssignDivideNegPow2:
    case FastKind::AssignRemainderPow2:
    case FastKind::AssignAddGoto:
    case FastKind::Next:
    case FastKind::Gosub:
    case FastKind::Return: return LineWork + 1;
    case FastKind::AssignDivideK:
    case FastKind::AssignRemainderK: return LineWork + 1 + DivisionWork;
    case FastKind::AssignRandom:
    case FastKind::GotoComputed:
    case FastKind::GosubComputed: return LineWork + 1 + ExprWork(st.A, pool);
    case FastKind::For:
    case FastKind::IfComputed: return LineWork + 1 + ExprWork(st.A, pool) + ExprWork(st.B, pool);
    case FastKind::IfCompare: return LineWork + 1 + ExprWork(st.A, pool) + ExprWork(st.B, pool);
    case FastKind::IfCompareK:
    case FastKind::IfCompareV: return LineWork + 1 + ExprWork(st.A, pool);
    case FastKind::IfCodeCompareK:
    case FastKind::IfCodeCompareV: return LineWork + 1 + CodeWork(pool, st.A.Value);
    case FastKind::IfRemainderPow2K:
        return LineWork + 2;
        MARIGOLD_CONSTANT_COMPARE_KIND_CASES return LineWork + 1;
        MARIGOLD_PAIR_KIND_CASES return LineWork + 1 + OperationWork(PairOperation(st.Kind));
    }
    return LineWork;
}

// Which of a function's entries (in index order) its dispatch goes into:
// those a run can come to other than from the entry before in the same
// function. The first; one after a gap (the entry before has no code here);
// one after a for or a gosub (where a next or a return goes on); the target
// of any entry's constant jump; and, where the function holds a computed
// jump, one after an entry that never goes on to the next (a goto, a
// computed goto, a return), where such a jump most likely lands (a table
// of targets: vm ran 7 % faster than with every entry a point, one it
// lands on). Elsewhere the dispatch
// hands the index back, and the run goes on in the quiet loop up to an
// entry point (WasmBack::Walk): the same lines, only slower. An entry that
// only the one before it leads to is then no merge of all the function's
// locals: the engine compiles a long run of straight lines as one piece,
// faster and to better code (bench/README.md).
std::vector<bool> EntryPoints(const QuietTables& quiet, const std::vector<uint32_t>& entries) {
    std::vector<bool> points(entries.size(), true);
    bool computed = false;
    for (const uint32_t k : entries) {
        const FastKind kind = quiet.Fast[k].Kind;
        computed = computed || kind == FastKind::GotoComputed || kind == FastKind::GosubComputed ||
                   kind == FastKind::IfComputed;
    }
    const uint32_t count = EntryCount(quiet);
    std::vector<bool> landing(count, false);
    for (uint32_t k = 0; k < count; ++k) {
        const FastStatement& st = quiet.Fast[k];
        const bool jumps = st.Kind == FastKind::Goto || st.Kind == FastKind::Gosub || st.Kind == FastKind::If ||
                           st.Kind == FastKind::IfRemainderPow2K || IsComparisonKind(st.Kind);
        if (jumps && st.Target < count) landing[st.Target] = true;
    }
    for (std::size_t p = 1; p < entries.size(); ++p) {
        const uint32_t k = entries[p];
        const FastKind before = quiet.Fast[k - 1].Kind;
        const bool afterJump =
            before == FastKind::Goto || before == FastKind::GotoComputed || before == FastKind::Return;
        points[p] = entries[p - 1] != k - 1 || landing[k] || before == FastKind::For || before == FastKind::Gosub ||
                    before == FastKind::GosubComputed || (computed && afterJump);
    }
    return points;
}

// Writes one function for a set of entries.
//
// A jump back to an entry of the same function (a goto, an if, a next whose
// for is the loop's) would go round the dispatch; where the entries from
// its target up to the jump are few, the jump goes instead into a copy of
// them written in place, inside a WebAssembly loop whose top is the target:
// in it, the jump back is a branch to the top, and a jump forward within it
// a branch to the entry's code, so that the engine sees the program's loop
// as a loop. A jump out of the copy goes where it would from the entry's own
// code. A for loop's copy keeps the for's limit and line in locals (no for
// of its variable is in the copy, so they cannot change while it runs). A
// gosub likewise goes into a copy of its subroutine (up to its first
// return, no for in it), whose return pops the gosub's own entry and comes
// back after the gosub; nothing else leaves that copy but through the
// dispatch, where every return reads the stack.
class FunctionWriter {
public:
    // `known`: variables to give locals first, in this order.
    FunctionWriter(const QuietTables& quiet, const Instruction* pool, const RunTables& at, bool counted,
                   const std::vector<uint32_t>& entries, const std::vector<uint8_t>& known)
        : quiet_(quiet),
          pool_(pool),
          at_(at),
          counted_(counted),
          entries_(entries),
          entryPoints_(EntryPoints(quiet, entries)),
          position_(SlotCount, NotHere) {
        for (uint32_t p = 0; p < entries_.size(); ++p) position_[entries_[p]] = p;
        for (const uint8_t v : known) VariableLocal(v);
    }

    // Whether a host call stores fewer variables than the function ended up
    // holding in locals: then it must be written again, knowing them all
    // from the start (Variables).
    bool StoresTooFew() const { return storedAtHostCall_ < used_.size(); }
    const std::vector<uint8_t>& Variables() const { return used_; }
    // By place in the entries: whether the dispatch goes into its code.
    const std::vector<bool>& EntryPointsWritten() const { return entryPoints_; }

    // The module, and where each entry's code is in it.
    std::vector<uint8_t> Write(std::vector<uint32_t>& offsets, std::vector<uint32_t>& lengths) {
        const auto m = static_cast<uint32_t>(entries_.size());
        leave_ = b_.Open(Op::Block);
        dispatch_ = b_.Open(Op::Loop);
        noCode_ = b_.Open(Op::Block);
        for (uint32_t p = 0; p < m; ++p) b_.Open(Op::Block);
        // The dispatch: an entry point's position is its depth below the
        // innermost block; any other index is handed back.
        b_.Get(Local::Pc);
        const uint32_t last = entries_.back();
        std::vector<uint32_t> depths(last + 1);
        for (uint32_t k = 0; k <= last; ++k) {
            const uint32_t p = position_[k];
            depths[k] = p == NotHere || !entryPoints_[p] ? m : p;
        }
        b_.BranchTable(depths, m);
        std::vector<uint32_t> starts(m);
        std::vector<uint32_t> ends(m);
        for (uint32_t p = 0; p < m; ++p) {
            b_.Close();
            starts[p] = static_cast<uint32_t>(b_.Size());
            writing_ = entries_[p];
            WriteEntry(entries_[p]);
            ends[p] = static_cast<uint32_t>(b_.Size());
        }
        // No code here for the index: hand it back, straight in the context
        // (in a local it would be one more value live across the dispatch).
        b_.Close();
        b_.Get(Local::Ctx);
        b_.Get(Local::Pc);
        b_.Memory(Op::I32Store, MARIGOLD_FIELD(Resume));
        b_.Close();  // the loop, left by falling off its end
        b_.Close();  // leave_
        return Module(starts, ends, offsets, lengths);
    }

private:
    static constexpr uint32_t NotHere = UINT32_MAX;

    // The line the general loop would hold: a constant, or in a local.
    struct HeldLine {
        bool InLocal;
        int32_t Value;
    };
    static constexpr HeldLine Line(int32_t line) { return HeldLine{false, line}; }
    static constexpr HeldLine InLocal(uint32_t local) { return HeldLine{true, static_cast<int32_t>(local)}; }

    // A copy being written: entries First to Last, inside a loop at Level
    // that the branch to First goes to the top of.
    enum class CopyKind : uint8_t {
        Jump,     // of a loop closed by a jump back to First from Last
        ForLoop,  // the same closed by Last, the next of Variable's for just before First
        Call,     // of a subroutine from First to its return, Last, for the gosub at Caller
    };
    struct Copy {
        uint32_t First;
        uint32_t Last;
        uint32_t Level;
        uint32_t Writing;  // the entry being written in it
        CopyKind Kind;
        uint8_t Variable;
        uint32_t Caller;
    };

    bool Here(uint32_t k) const { return k < SlotCount && position_[k] != NotHere; }
    // The level of the block whose end is entry k's own code.
    uint32_t LevelOf(uint32_t k) const { return noCode_ + static_cast<uint32_t>(entries_.size()) - position_[k]; }
    uint32_t Writing() const { return copies_.empty() ? writing_ : copies_.back().Writing; }
    bool MayDeclineAt(uint32_t k) const { return MayDecline(quiet_.Fast[k].Kind); }
    // Whether going to entry k needs the state to leave with set first: it
    // may leave without running, or has no code here.
    bool NeedsState(uint32_t k) const { return !Here(k) || MayDeclineAt(k); }

    // Where a jump to entry `target` can branch to: the top of the copy that
    // starts there (`back`), or the code of a later entry at any level out
    // from the copies below `depth`; 0 when it must go round the dispatch.
    // A subroutine's copy is left only by its return: the copies around it
    // hold returns that take the gosub stack's top for their own.
    uint32_t BranchLevel(uint32_t target, bool& back, std::size_t depth) const {
        back = false;
        for (std::size_t n = depth; n-- > 0;) {
            const Copy& c = copies_[n];
            if (target == c.First) {
                back = true;
                return c.Level;
            }
            if (target > c.Writing && target <= c.Last) return c.Level + (c.Last - target) + 1;
            if (c.Kind == CopyKind::Call) return 0;
        }
        return Here(target) && target > writing_ ? LevelOf(target) : 0;
    }
    uint32_t BranchLevel(uint32_t target, bool& back) const { return BranchLevel(target, back, copies_.size()); }
    // Whether entry k + 1's code follows entry k's.
    bool Follows(uint32_t next) const { return copies_.empty() ? Here(next) : next <= copies_.back().Last; }

    // Whether a jump back to `first` can go into a copy of the entries from
    // there to the one being written.
    bool CanCopy(uint32_t first) const {
        const uint32_t last = Writing();
        if (copies_.size() >= MostCopies || LoopCopies() >= MostLoopCopies || first > last ||
            last - first >= CopyLength || last - first + 1 > copyBudget_) {
            return false;
        }
        if (!copies_.empty()) return first > copies_.back().First;
        for (uint32_t k = first; k <= last; ++k) {
            if (!Here(k)) return false;
        }
        return true;
    }

    // The copies of loops being written (not of subroutines).
    std::size_t LoopCopies() const {
        std::size_t n = 0;
        for (const Copy& c : copies_) n += c.Kind != CopyKind::Call ? 1 : 0;
        return n;
    }

    // The for that the next at entry k of variable v most likely closes:
    // the nearest one before it, if one is near enough to copy the loop.
    uint32_t ForOf(uint32_t k, uint8_t v) const {
        for (uint32_t f = k; f-- > 0 && k - f <= CopyLength;) {
            const FastStatement& st = quiet_.Fast[f];
            if (st.Kind == FastKind::For && st.Variable == v) return f;
        }
        return NotHere;
    }
    // The place of the innermost subroutine's copy, plus one; 0 if none.
    std::size_t InnermostCall() const {
        for (std::size_t n = copies_.size(); n-- > 0;) {
            if (copies_[n].Kind == CopyKind::Call) return n + 1;
        }
        return 0;
    }

    // The subroutine at entry `first` for a gosub to copy: up to its first
    // return, with no for in it (a for loop's copy around the gosub keeps
    // its limit in a local); NotHere if it is not one to copy.
    uint32_t SubroutineEnd(uint32_t first) const {
        if (copies_.size() >= MostCopies || !Here(first)) return NotHere;
        for (uint32_t k = first; k < SlotCount && k - first < CopyLength && k - first < copyBudget_ && Here(k); ++k) {
            const FastKind kind = quiet_.Fast[k].Kind;
            if (kind == FastKind::Return) return k;
            if (kind == FastKind::For) return NotHere;
        }
        return NotHere;
    }

    bool CanCopyLoop(uint32_t f, uint8_t v) const {
        if (f == NotHere || !CanCopy(f + 1)) return false;
        for (uint32_t k = f + 1; k < Writing(); ++k) {
            if (quiet_.Fast[k].Kind == FastKind::For && quiet_.Fast[k].Variable == v) return false;
        }
        return true;
    }

    void WriteCopy(uint32_t first, uint32_t last, CopyKind kind, uint8_t variable = 0, uint32_t caller = 0) {
        copyBudget_ -= last - first + 1;
        const uint32_t level = b_.Open(Op::Loop);
        for (uint32_t k = last; k > first; --k) b_.Open(Op::Block);
        copies_.push_back(Copy{first, last, level, first, kind, variable, caller});
        for (uint32_t k = first; k <= last; ++k) {
            if (k != first) b_.Close();
            copies_.back().Writing = k;
            WriteEntry(k);
        }
        copies_.pop_back();
        b_.Close();  // every way through the copy ends in a branch
    }

    uint32_t VariableLocal(uint8_t v) {
        if (local_[v] == 0) {
            local_[v] = LocalIndex(Local::FirstVariable, static_cast<uint32_t>(used_.size()));
            used_.push_back(v);
        }
        return local_[v];
    }
    void GetVariable(uint8_t v) { b_.Get(VariableLocal(v)); }
    void SetVariable(uint8_t v) { b_.Set(VariableLocal(v)); }

    // Loads and stores at the tables' addresses.
    static uint32_t Address(const volatile void* p) { return static_cast<uint32_t>(reinterpret_cast<uintptr_t>(p)); }
    void LoadAt(Op op, const void* table, uint32_t offset) {
        b_.Const(0);
        b_.Memory(op, Address(table) + offset);
    }

    void Leave() { b_.Branch(Op::Br, leave_); }
    void LeaveIf() { b_.Branch(Op::BrIf, leave_); }
    void SetState(int32_t executed, HeldLine after) {
        b_.SetConst(Local::Executed, executed);
        if (after.InLocal) {
            b_.Get(static_cast<uint32_t>(after.Value));
        } else {
            b_.Const(after.Value);
        }
        b_.Set(Local::After);
    }

    // Counts the line; when that was the last step, leaves with the state
    // after it.
    void CountLine(int32_t executed, HeldLine after) {
        b_.Get(Local::StepsLeft);
        b_.Const64(1);
        b_.Emit(Op::I64Sub);
        b_.Tee(Local::StepsLeft);
        b_.Emit(Op::I64Eqz);
        b_.Open(Op::If);
        SetState(executed, after);
        Leave();
        b_.Close();
    }
    // Before a jump: leaves at a stop request.
    void StopCheck(int32_t executed, HeldLine after) {
        b_.Const(0);
        b_.AtomicLoad(Address(at_.Stop));
        b_.Open(Op::If);
        SetState(executed, after);
        Leave();
        b_.Close();
    }
    // Before a jump that may go back: every Slice of them, hands the run
    // back to be called afresh at the jump's target (in Pc, or `target`).
    void SliceCheck(int32_t executed, HeldLine after, uint32_t target) {
        b_.Get(Local::Slice);
        b_.Const(1);
        b_.Emit(Op::I32Sub);
        b_.Tee(Local::Slice);
        b_.Emit(Op::I32Eqz);
        b_.Open(Op::If);
        SetState(executed, after);
        // The index handed back carries SlicedIndex, so that nothing but
        // the index leaves here (the context's address is not wanted inside
        // the dispatch loop).
        if (target != NoIndex) {
            b_.SetConst(Local::Pc, static_cast<int32_t>(target | SlicedIndex));
        } else {
            b_.Get(Local::Pc);
            b_.Const(static_cast<int32_t>(SlicedIndex));
            b_.Emit(Op::I32Add);  // an index is below SlicedIndex
            b_.Set(Local::Pc);
        }
        b_.Branch(Op::Br, noCode_);
        b_.Close();
    }

    // The line is done and goes on to entry k + 1, counted here unless
    // `counted` says it was already.
    void Step(uint32_t k, bool counted = false) {
        const int32_t line = quiet_.Fast[k].Line;
        const HeldLine after = Line(line + 1);
        if (counted_ && !counted) CountLine(line, after);
        const uint32_t next = k + 1;
        if (Follows(next)) {
            if (MayDeclineAt(next)) SetState(line, after);
            return;  // its code follows
        }
        bool back = false;
        const uint32_t level = BranchLevel(next, back);
        if (level == 0 || NeedsState(next)) SetState(line, after);
        if (level != 0) {
            b_.Branch(Op::Br, level);
            return;
        }
        b_.SetConst(Local::Pc, static_cast<int32_t>(next));
        b_.Branch(Op::Br, noCode_);
    }

    // The line `executed` is done and jumps to the constant entry `target`,
    // the general loop's line then being `to`.
    void JumpTo(int32_t executed, uint32_t target, int32_t to) {
        const HeldLine after = Line(to);
        if (counted_) CountLine(executed, after);
        StopCheck(executed, after);
        bool back = false;
        GoTo(executed, after, target, BranchLevel(target, back), back, true);
    }
    // The rest of a jump, counted and checked for a stop request: to the
    // target's code at `level` (0: none), into a copy if `copy` allows.
    void GoTo(int32_t executed, HeldLine after, uint32_t target, uint32_t level, bool back, bool copy) {
        if (level != 0 && !back) {
            if (MayDeclineAt(target)) SetState(executed, after);
            b_.Branch(Op::Br, level);
            return;
        }
        SliceCheck(executed, after, target);
        if (NeedsState(target)) SetState(executed, after);
        if (level != 0) {
            b_.Branch(Op::Br, level);
        } else if (copy && CanCopy(target)) {
            WriteCopy(target, Writing(), CopyKind::Jump);
        } else {
            b_.SetConst(Local::Pc, static_cast<int32_t>(target));
            b_.Branch(Op::Br, dispatch_);
        }
    }
    // The same with the entry in Next and the line in To, found when running;
    // Next is not NoIndex.
    void JumpToFound(int32_t executed) {
        const HeldLine after = InLocal(LocalIndex(Local::To));
        if (counted_) CountLine(executed, after);
        StopCheck(executed, after);
        b_.Get(Local::Next);
        b_.Set(Local::Pc);
        SliceCheck(executed, after, NoIndex);
        SetState(executed, after);
        b_.Branch(Op::Br, dispatch_);
    }

    // Leaves without running the line (the state is as it was before it)
    // when Next is NoIndex.
    void DeclineIfNoIndex() {
        b_.Get(Local::Next);
        b_.Const(NoIndex);
        b_.Emit(Op::I32Eq);
        LeaveIf();
    }
    // Next := the landing of a jump to the line in To (LandingIndex).
    void Landing() {
        b_.Get(Local::To);
        b_.Const(1);
        b_.Emit(Op::I32Sub);
        b_.Const(SentinelLine - 1);
        b_.Emit(Op::I32GtU);
        b_.Open(Op::If, Type::I32);
        b_.Const(NoIndex);
        b_.Emit(Op::Else);
        b_.Get(Local::To);
        b_.Get(Local::To);
        b_.Emit(Op::I32Add);  // two bytes an entry
        b_.Memory(Op::I32Load16U, Address(at_.NextIndex));
        b_.Close();
        b_.Set(Local::Next);
    }

    // The two values on the stack, left under right, combined as Apply does.
    void Apply(BinaryOp op) {
        switch (op) {
        case BinaryOp::Equal: b_.Emit(Op::I32Eq); return;
        case BinaryOp::NotEqual: b_.Emit(Op::I32Ne); return;
        case BinaryOp::Less: b_.Emit(Op::I32LtS); return;
        case BinaryOp::Greater: b_.Emit(Op::I32GtS); return;
        case BinaryOp::AtMost: b_.Emit(Op::I32LeS); return;
        case BinaryOp::AtLeast: b_.Emit(Op::I32GeS); return;
        case BinaryOp::Add: b_.Emit(Op::I32Add); return;
        case BinaryOp::Subtract: b_.Emit(Op::I32Sub); return;
        case BinaryOp::Multiply: b_.Emit(Op::I32Mul); return;
        case BinaryOp::Divide:
        case BinaryOp::Remainder: {
            // The engine's division traps on 0 and wraps on -1 no way we
            // want: a divisor of 0 or -1 (the only ones d + 1 <= 1 unsigned)
            // is worked out apart: x / 0 = 0, x / -1 = -x, x rem 0 = x,
            // x rem -1 = 0.
            b_.Set(Local::RightOperand);
            b_.Set(Local::LeftOperand);
            b_.Get(Local::RightOperand);
            b_.Const(1);
            b_.Emit(Op::I32Add);
            b_.Const(1);
            b_.Emit(Op::I32GtU);
            b_.Open(Op::If, Type::I32);
            b_.Get(Local::LeftOperand);
            b_.Get(Local::RightOperand);
            b_.Emit(op == BinaryOp::Divide ? Op::I32DivS : Op::I32RemS);
            b_.Emit(Op::Else);
            if (op == BinaryOp::Divide) {
                b_.Const(0);
                b_.Get(Local::LeftOperand);
                b_.Get(Local::RightOperand);
                b_.Emit(Op::I32And);  // x or 0
                b_.Emit(Op::I32Sub);
            } else {
                b_.Get(Local::LeftOperand);
                b_.Get(Local::RightOperand);
                b_.Const(-1);
                b_.Emit(Op::I32Xor);
                b_.Emit(Op::I32And);  // x or 0
            }
            b_.Close();
            return;
        }
        }
    }
    // Left on the stack, right the constant k.
    void ApplyK(BinaryOp op, int32_t k) {
        if (op == BinaryOp::Divide && k != 0 && k != -1) {
            DivideK(k);
            return;
        }
        if (op == BinaryOp::Remainder && k != 0 && k != -1) {
            RemainderK(k);
            return;
        }
        b_.Const(k);
        Apply(op);
    }
    // SafeDiv of the value on the stack by k, which is neither 0 nor -1.
    void DivideK(int32_t k) {
        if (k == 1) return;
        if (k == INT32_MIN) {  // 1 for the most negative value itself, 0 for every other
            b_.Const(INT32_MIN);
            b_.Emit(Op::I32Eq);
            return;
        }
        if (unsigned shift = 0; IsPow2Divisor(k, shift)) {
            DividePow2(shift, static_cast<int32_t>((1U << shift) - 1U));
            if (k < 0) {
                b_.Const(-1);  // negated, wrapping as 0 - x does
                b_.Emit(Op::I32Mul);
            }
            return;
        }
        // DivideMagic: the floored product less the dividend's sign (0 or
        // -1); with a negative divisor the sign less the floored product.
        const DivisorMagic magic = MagicOf(k);
        b_.Set(Local::Swap);
        if (k < 0) {
            DividendSign();
            MagicProduct(magic);
        } else {
            MagicProduct(magic);
            DividendSign();
        }
        b_.Emit(Op::I32Sub);
    }
    // SafeRemainder of the value on the stack by k, which is neither 0 nor -1.
    void RemainderK(int32_t k) {
        if (k == 1) {
            b_.Emit(Op::Drop);
            b_.Const(0);
            return;
        }
        if (k == INT32_MIN) {  // 0 for the most negative value itself, the dividend for every other
            b_.Tee(Local::Swap);
            b_.Get(Local::Swap);
            b_.Const(INT32_MIN);
            b_.Emit(Op::I32Eq);
            b_.Const(31);
            b_.Emit(Op::I32Shl);
            b_.Emit(Op::I32Xor);
            return;
        }
        if (unsigned shift = 0; IsPow2Divisor(k, shift)) {
            RemainderPow2(static_cast<int32_t>((1U << shift) - 1U));
            return;
        }
        // RemainderMagic: the dividend less the quotient times |k|.
        const DivisorMagic magic = MagicOf(k);
        b_.Tee(Local::Swap);
        MagicProduct(magic);
        DividendSign();
        b_.Emit(Op::I32Sub);
        b_.Const(Magnitude(k));
        b_.Emit(Op::I32Mul);
        b_.Emit(Op::I32Sub);
    }
    // floor(the dividend in Swap * the multiplier / 2^Shift), as an i32.
    void MagicProduct(DivisorMagic magic) {
        b_.Get(Local::Swap);
        b_.Emit(Op::I64ExtendI32S);
        b_.Const64(static_cast<int64_t>(magic.Multiplier));
        b_.Emit(Op::I64Mul);
        b_.Const64(magic.Shift);
        b_.Emit(Op::I64ShrS);
        b_.Emit(Op::I32WrapI64);
    }
    // The dividend in Swap's sign: 0 or -1.
    void DividendSign() {
        b_.Get(Local::Swap);
        b_.Const(31);
        b_.Emit(Op::I32ShrS);
    }

    // Pushes the value of the code at pool offset `offset`.
    void Code(int32_t offset) {
        for (const Instruction* in = pool_ + offset;; ++in) {
            const DecodedInstruction d = Decode(in->Code);
            const BinaryOp op = d.Op;
            switch (d.Kind) {
            case InstructionKind::End: return;
            case InstructionKind::LoadK: b_.Const(in->Constant); continue;
            case InstructionKind::LoadV: GetVariable(in->Variable); continue;
            case InstructionKind::Negate:
                b_.Set(Local::Swap);
                b_.Const(0);
                b_.Get(Local::Swap);
                b_.Emit(Op::I32Sub);
                continue;
            case InstructionKind::Binary: break;
            }
            switch (d.Form) {
            case BinaryForm::S: Apply(op); break;
            case BinaryForm::K: ApplyK(op, in->Constant); break;
            case BinaryForm::V:
                GetVariable(in->Variable);
                Apply(op);
                break;
            case BinaryForm::RK:
                b_.Set(Local::Swap);
                b_.Const(in->Constant);
                b_.Get(Local::Swap);
                Apply(op);
                break;
            case BinaryForm::RV:
                b_.Set(Local::Swap);
                GetVariable(in->Variable);
                b_.Get(Local::Swap);
                Apply(op);
                break;
            case BinaryForm::VK:
                GetVariable(in->Variable);
                ApplyK(op, in->Constant);
                break;
            case BinaryForm::VV:
                GetVariable(in->Variable);
                GetVariable(static_cast<uint8_t>(in->Constant));
                Apply(op);
                break;
            }
        }
    }

    // Pushes the value of an argument, as EvalArgument computes it.
    void Eval(const CompiledExpr& e) {
        switch (e.Shape) {
        case ExprShape::Constant: b_.Const(e.Value); return;
        case ExprShape::Variable: GetVariable(e.Variable); return;
        case ExprShape::VariableConstant:
            GetVariable(e.Variable);
            ApplyK(static_cast<BinaryOp>(e.Op), e.Value);
            return;
        case ExprShape::VariableVariable:
            GetVariable(e.Variable);
            GetVariable(e.Right);
            Apply(static_cast<BinaryOp>(e.Op));
            return;
        case ExprShape::ConstantVariable:
            b_.Const(e.Value);
            GetVariable(e.Variable);
            Apply(static_cast<BinaryOp>(e.Op));
            return;
        case ExprShape::Code: Code(e.Value); return;
        case ExprShape::Text: b_.Const(0); return;  // never written: not Compilable
        }
    }

    // The two values on the stack stand in an order `mask` accepts
    // (ComparisonOrders): pushes 1 if they do, else 0.
    void Holds(uint8_t mask) {
        switch (mask & 7U) {
        case 0b001: b_.Emit(Op::I32LtS); return;
        case 0b010: b_.Emit(Op::I32Eq); return;
        case 0b011: b_.Emit(Op::I32LeS); return;
        case 0b100: b_.Emit(Op::I32GtS); return;
        case 0b101: b_.Emit(Op::I32Ne); return;
        case 0b110: b_.Emit(Op::I32GeS); return;
        case 0b000:  // never
        case 0b111:  // always
            b_.Emit(Op::Drop);
            b_.Emit(Op::Drop);
            b_.Const((mask & 7U) == 7U ? 1 : 0);
            return;
        }
    }

    // RemainderPow2 of the value on the stack, by `mask`.
    void RemainderPow2(int32_t mask) {
        b_.Tee(Local::Swap);
        b_.Const(31);
        b_.Emit(Op::I32ShrS);
        b_.Const(mask);
        b_.Emit(Op::I32And);
        b_.Set(Local::LeftOperand);  // the bias
        b_.Get(Local::Swap);
        b_.Get(Local::LeftOperand);
        b_.Emit(Op::I32Add);
        b_.Const(mask);
        b_.Emit(Op::I32And);
        b_.Get(Local::LeftOperand);
        b_.Emit(Op::I32Sub);
    }
    // DividePow2 of the value on the stack.
    void DividePow2(unsigned shift, int32_t mask) {
        b_.Tee(Local::Swap);
        b_.Const(31);
        b_.Emit(Op::I32ShrS);
        b_.Const(mask);
        b_.Emit(Op::I32And);
        b_.Get(Local::Swap);
        b_.Emit(Op::I32Add);
        b_.Const(static_cast<int32_t>(shift));
        b_.Emit(Op::I32ShrS);
    }

    // With the condition on the stack: the line jumps to its constant target
    // when it holds, and falls through otherwise.
    void StepOrJump(uint32_t k) {
        const FastStatement& st = quiet_.Fast[k];
        b_.Open(Op::If);
        JumpTo(st.Line, st.Target, st.TargetLine);
        b_.Close();
        Step(k);
    }

    void WriteEntry(uint32_t k);
    void WriteNext(uint32_t k);
    void WriteHostCall(uint32_t k, const FastStatement& st);

    std::vector<uint8_t> Module(const std::vector<uint32_t>& starts, const std::vector<uint32_t>& ends,
                                std::vector<uint32_t>& offsets, std::vector<uint32_t>& lengths);

    const QuietTables& quiet_;
    const Instruction* pool_;
    const RunTables& at_;
    bool counted_;
    const std::vector<uint32_t>& entries_;
    std::vector<bool> entryPoints_;   // by place in entries_
    std::vector<uint32_t> position_;  // by index: its place in entries_, or NotHere
    uint32_t writing_ = 0;            // the entry being written, outside copies
    std::vector<Copy> copies_;        // the copies being written, innermost last
    uint32_t copyBudget_ = CopyBudget;
    Body b_;
    uint32_t leave_ = 0;
    uint32_t dispatch_ = 0;
    uint32_t noCode_ = 0;
    uint32_t local_[VariableCount] = {};       // by variable: its local, 0: none yet
    std::vector<uint8_t> used_;                // the variables with locals, in their order
    std::size_t storedAtHostCall_ = SIZE_MAX;  // the fewest variables a host call stores
};

void FunctionWriter::WriteEntry(uint32_t k) {
    const FastStatement& st = quiet_.Fast[k];
    const int32_t line = st.Line;
    // Variable := variable A.Variable `op` the constant A.Value.
    auto variableOp = [this, &st](BinaryOp op) {
        GetVariable(st.A.Variable);
        ApplyK(op, st.A.Value);
        SetVariable(st.Variable);
    };
    switch (st.Kind) {
    case FastKind::Generic:
        return;  // never written: not Compilable
        MARIGOLD_HOST_KIND_CASES WriteHostCall(k, st);
        return;
    case FastKind::Nothing: Step(k); return;
    case FastKind::AssignRandom: {
        // RandomNext, stored before the bound is computed, then
        // RandomResult(draw, bound) (Random.h).
        const uint32_t random = Address(at_.Random);
        b_.Const(0);
        b_.Const(0);
        b_.Memory(Op::I32Load, random);
        b_.Const(214013);
        b_.Emit(Op::I32Mul);
        b_.Const(2531011);
        b_.Emit(Op::I32Add);
        b_.Memory(Op::I32Store, random);
        b_.Const(0);
        b_.Memory(Op::I32Load, random);
        b_.Const(16);
        b_.Emit(Op::I32ShrS);
        b_.Const(0x7FFF);
        b_.Emit(Op::I32And);  // the draw
        b_.Const(32767);
        Eval(st.A);
        Apply(BinaryOp::Divide);
        Apply(BinaryOp::Divide);
        b_.Const(1);
        b_.Emit(Op::I32Add);
        SetVariable(st.Variable);
        Step(k);
        return;
    }
    case FastKind::Assign:
        Eval(st.A);
        SetVariable(st.Variable);
        Step(k);
        return;
    case FastKind::AssignCode:
        Code(st.A.Value);
        SetVariable(st.Variable);
        Step(k);
        return;
    case FastKind::AssignAdd:
        variableOp(BinaryOp::Add);
        Step(k);
        return;
    case FastKind::AssignMultiplyK:
        variableOp(BinaryOp::Multiply);
        Step(k);
        return;
    case FastKind::AssignDivideK:
        variableOp(BinaryOp::Divide);
        Step(k);
        return;
    case FastKind::AssignRemainderK:
        variableOp(BinaryOp::Remainder);
        Step(k);
        return;
    case FastKind::AssignDividePow2:
    case FastKind::AssignDivideNegPow2:
        if (st.Kind == FastKind::AssignDivideNegPow2) b_.Const(0);
        GetVariable(st.A.Variable);
        DividePow2(st.Shift, st.A.Value);
        if (st.Kind == FastKind::AssignDivideNegPow2) b_.Emit(Op::I32Sub);
        SetVariable(st.Variable);
        Step(k);
        return;
    case FastKind::AssignRemainderPow2:
        GetVariable(st.A.Variable);
        RemainderPow2(st.A.Value);
        SetVariable(st.Variable);
        Step(k);
        return;
    case FastKind::AssignAddGoto: {
        // This line, then the goto after it as a line of its own, each
        // counted (the stop request waits for the goto's jump, as always).
        variableOp(BinaryOp::Add);
        if (counted_) CountLine(line, Line(line + 1));
        const FastStatement& go = quiet_.Fast[k + 1];
        JumpTo(go.Line, go.Target, go.TargetLine);
        return;
    }
    case FastKind::AssignSum:
        GetVariable(st.A.Variable);
        GetVariable(st.A.Right);
        b_.Emit(Op::I32Add);
        SetVariable(st.Variable);
        Step(k);
        return;
    case FastKind::For: {
        const uint8_t v = st.Variable;
        Eval(st.A);
        SetVariable(v);  // before the limit, which may read it
        b_.Const(0);
        Eval(st.B);
        b_.Memory(Op::I32Store, Address(at_.ForLimit) + 4U * v);
        b_.Const(0);
        b_.Const(line);
        b_.Memory(Op::I32Store, Address(at_.ForLine) + 4U * v);
        b_.Const(0);
        b_.Const(static_cast<int32_t>(k + 1));
        b_.Memory(Op::I32Store16, Address(at_.ForFollow) + 2U * v);
        Step(k);
        return;
    }
    case FastKind::Next: WriteNext(k); return;
    case FastKind::Goto: JumpTo(line, st.Target, st.TargetLine); return;
    case FastKind::GotoComputed:
        Eval(st.A);
        b_.Set(Local::To);
        Landing();
        DeclineIfNoIndex();
        JumpToFound(line);
        return;
    case FastKind::Gosub:
    case FastKind::GosubComputed:
        b_.Get(Local::GosubTop);
        b_.Const(GosubDepth);
        b_.Emit(Op::I32GeS);
        LeaveIf();
        if (st.Kind == FastKind::GosubComputed) {
            Eval(st.A);
            b_.Set(Local::To);
            Landing();
            DeclineIfNoIndex();
        }
        b_.Get(Local::GosubTop);
        b_.Get(Local::GosubTop);
        b_.Emit(Op::I32Add);  // two bytes an entry
        b_.Const(static_cast<int32_t>(k + 1));
        b_.Memory(Op::I32Store16, Address(at_.GosubFollow));
        b_.Get(Local::GosubTop);
        b_.Const(2);
        b_.Emit(Op::I32Shl);
        b_.Const(line);
        b_.Memory(Op::I32Store, Address(at_.GosubStack));
        b_.Get(Local::GosubTop);
        b_.Const(1);
        b_.Emit(Op::I32Add);
        b_.Set(Local::GosubTop);
        if (st.Kind == FastKind::GosubComputed) {
            JumpToFound(line);
        } else if (const uint32_t end = SubroutineEnd(st.Target); end != NotHere) {
            // Into a copy of the subroutine, whose return comes back here.
            const HeldLine after = Line(st.TargetLine);
            if (counted_) CountLine(line, after);
            StopCheck(line, after);
            if (MayDeclineAt(st.Target)) SetState(line, after);
            WriteCopy(st.Target, end, CopyKind::Call, 0, k);
        } else if (InnermostCall() != 0) {
            // Not into any code of a subroutine's copy around it, whose
            // return would take this gosub's place on the stack for its own.
            const HeldLine after = Line(st.TargetLine);
            if (counted_) CountLine(line, after);
            StopCheck(line, after);
            GoTo(line, after, st.Target, 0, false, false);
        } else {
            JumpTo(line, st.Target, st.TargetLine);
        }
        return;
    case FastKind::Return:
        if (const std::size_t call = InnermostCall(); call != 0) {
            // In a subroutine's copy: the top of the gosub stack is its
            // gosub's, and the line after the gosub's is where it goes.
            const uint32_t caller = copies_[call - 1].Caller;
            const HeldLine after = Line(quiet_.Fast[caller].Line + 1);
            b_.Get(Local::GosubTop);
            b_.Const(1);
            b_.Emit(Op::I32Sub);
            b_.Set(Local::GosubTop);
            if (counted_) CountLine(line, after);
            StopCheck(line, after);
            bool back = false;
            const uint32_t level = BranchLevel(caller + 1, back, call - 1);
            GoTo(line, after, caller + 1, level, back, false);
            return;
        }
        b_.Get(Local::GosubTop);
        b_.Const(0);
        b_.Emit(Op::I32LeS);
        LeaveIf();
        b_.Get(Local::GosubTop);
        b_.Get(Local::GosubTop);
        b_.Emit(Op::I32Add);
        b_.Memory(Op::I32Load16U, Address(at_.GosubFollow) - 2);  // the entry below the top
        b_.Set(Local::Next);
        DeclineIfNoIndex();
        b_.Get(Local::GosubTop);
        b_.Const(2);
        b_.Emit(Op::I32Shl);
        b_.Memory(Op::I32Load, Address(at_.GosubStack) - 4);
        b_.Const(1);
        b_.Emit(Op::I32Add);
        b_.Set(Local::To);
        b_.Get(Local::GosubTop);
        b_.Const(1);
        b_.Emit(Op::I32Sub);
        b_.Set(Local::GosubTop);
        JumpToFound(line);
        return;
    case FastKind::If:
        Eval(st.A);
        b_.Const(0);
        b_.Emit(Op::I32Ne);
        StepOrJump(k);
        return;
    case FastKind::IfComputed:
        Eval(st.A);
        b_.Open(Op::If);
        Eval(st.B);
        b_.Set(Local::To);
        Landing();
        DeclineIfNoIndex();
        JumpToFound(line);
        b_.Close();
        Step(k);
        return;
    case FastKind::IfCompare:
        Eval(st.A);
        Eval(st.B);
        Holds(st.Op);
        StepOrJump(k);
        return;
    case FastKind::IfCompareK:
    case FastKind::IfCodeCompareK:
        if (st.Kind == FastKind::IfCompareK) {
            Eval(st.A);
        } else {
            Code(st.A.Value);
        }
        b_.Const(st.B.Value);
        Holds(st.Op);
        StepOrJump(k);
        return;
    case FastKind::IfCompareV:
    case FastKind::IfCodeCompareV:
        if (st.Kind == FastKind::IfCompareV) {
            Eval(st.A);
        } else {
            Code(st.A.Value);
        }
        GetVariable(st.B.Variable);
        Holds(st.Op);
        StepOrJump(k);
        return;
    case FastKind::IfEqualK:
    case FastKind::IfNotEqualK:
    case FastKind::IfLessK:
    case FastKind::IfGreaterK:
    case FastKind::IfAtMostK:
    case FastKind::IfAtLeastK:  // Op holds the comparison's orders, as for the other kinds
        GetVariable(st.A.Variable);
        b_.Const(st.B.Value);
        Holds(st.Op);
        StepOrJump(k);
        return;
    case FastKind::IfRemainderPow2K:
        GetVariable(st.A.Variable);
        RemainderPow2(st.A.Value);
        b_.Const(st.B.Value);
        Holds(st.Op);
        StepOrJump(k);
        return;
        MARIGOLD_PAIR_KIND_CASES {
            GetVariable(st.A.Variable);
            GetVariable(st.A.Right);
            Apply(PairOperation(st.Kind));
            if (PairWithVariable(st.Kind)) {
                GetVariable(st.B.Variable);
            } else {
                b_.Const(st.B.Value);
            }
            Holds(st.Op);
            StepOrJump(k);
            return;
        }
    }
}

void FunctionWriter::WriteNext(uint32_t k) {
    const FastStatement& st = quiet_.Fast[k];
    const int32_t line = st.Line;
    const uint8_t v = st.Variable;
    GetVariable(v);
    b_.Const(1);
    b_.Emit(Op::I32Add);
    b_.Tee(Local::Value);
    if (!copies_.empty() && copies_.back().Kind == CopyKind::ForLoop && copies_.back().Last == k &&
        copies_.back().Variable == v) {
        // In its loop's copy: the limit and the line are the copy's, and
        // the loop goes on at its top.
        const auto depth = static_cast<uint32_t>(copies_.size() - 1);
        const Copy& copy = copies_.back();
        const HeldLine after = InLocal(LocalIndex(Local::CopyTo, depth));
        b_.Get(LocalIndex(Local::CopyLimit, depth));
        b_.Emit(Op::I32LeS);
        b_.Open(Op::If);
        b_.Get(Local::Value);
        SetVariable(v);
        if (counted_) CountLine(line, after);
        StopCheck(line, after);
        SliceCheck(line, after, copy.First);
        if (MayDeclineAt(copy.First)) SetState(line, after);
        b_.Branch(Op::Br, copy.Level);
        b_.Close();
        b_.Get(Local::Value);
        SetVariable(v);
        Step(k);
        return;
    }
    LoadAt(Op::I32Load, at_.ForLimit, 4U * v);
    b_.Emit(Op::I32LeS);
    b_.Open(Op::If);
    LoadAt(Op::I32Load16U, at_.ForFollow, 2U * v);
    b_.Set(Local::Next);
    DeclineIfNoIndex();
    LoadAt(Op::I32Load, at_.ForLine, 4U * v);
    b_.Const(1);
    b_.Emit(Op::I32Add);
    b_.Set(Local::To);
    b_.Get(Local::Value);
    SetVariable(v);
    const uint32_t f = ForOf(k, v);
    if (CanCopyLoop(f, v)) {
        // Back to the for it was written for: into the loop's copy.
        const HeldLine after = InLocal(LocalIndex(Local::To));
        const auto depth = static_cast<uint32_t>(copies_.size());
        b_.Get(Local::Next);
        b_.Const(static_cast<int32_t>(f + 1));
        b_.Emit(Op::I32Eq);
        b_.Open(Op::If);
        if (counted_) CountLine(line, after);
        StopCheck(line, after);
        SliceCheck(line, after, f + 1);
        if (MayDeclineAt(f + 1)) SetState(line, after);
        LoadAt(Op::I32Load, at_.ForLimit, 4U * v);
        b_.Set(LocalIndex(Local::CopyLimit, depth));
        b_.Get(Local::To);
        b_.Set(LocalIndex(Local::CopyTo, depth));
        WriteCopy(f + 1, k, CopyKind::ForLoop, v);
        b_.Close();
    }
    JumpToFound(line);
    b_.Close();
    b_.Get(Local::Value);
    SetVariable(v);
    Step(k);
}

// A host kind, by the rule both writers keep (WriteHostEntry).
void FunctionWriter::WriteHostCall(uint32_t k, const FastStatement& st) {
    struct Steps {
        FunctionWriter& w;
        const FastStatement& st;
        void DeclineAtStopRequest() {
            w.b_.Const(0);
            w.b_.AtomicLoad(Address(w.at_.Stop));
            w.LeaveIf();
        }
        void Compute(const CompiledExpr& a) {
            w.Eval(a);
            w.b_.Set(Local::Value);
        }
        void StoreVariables() {
            w.storedAtHostCall_ = std::min(w.storedAtHostCall_, w.used_.size());
            for (const uint8_t v : w.used_) {
                w.b_.Const(0);
                w.GetVariable(v);
                w.b_.Memory(Op::I32Store, Address(w.at_.Variables) + 4U * v);
            }
        }
        void CallHost(uint32_t index) {
            w.b_.Get(Local::Ctx);
            w.b_.Memory(Op::I32Load, MARIGOLD_FIELD(Io));
            w.b_.Const(static_cast<int32_t>(Address(&w.quiet_.Fast[index])));
            if (st.Kind == FastKind::PrintNumber) {
                w.b_.Get(Local::Value);
            } else {
                w.b_.Const(0);
            }
            w.b_.Get(Local::GosubTop);
            w.b_.Call(HostFunction);
        }
        // Locals outlive the call: only what it assigned is read again.
        void LoadVariables(bool assigns, uint8_t v) {
            if (!assigns) return;
            w.LoadAt(Op::I32Load, w.at_.Variables, 4U * v);
            w.SetVariable(v);
        }
        void CountAndGoOn(uint32_t index) {
            const int32_t line = st.Line;
            const HeldLine after = Line(line + 1);
            if (w.counted_) w.CountLine(line, after);
            w.StopCheck(line, after);
            w.Step(index, true);
        }
    };
    Steps steps{*this, st};
    WriteHostEntry(steps, k, st);
}

std::vector<uint8_t> FunctionWriter::Module(const std::vector<uint32_t>& starts, const std::vector<uint32_t>& ends,
                                            std::vector<uint32_t>& offsets, std::vector<uint32_t>& lengths) {
    // The function: its locals, then taking the state in, the body, and
    // giving the state back.
    const std::vector<uint8_t> head =
        Locals({{I32Locals, Type::I32}, {1, Type::I64}, {static_cast<uint32_t>(used_.size()), Type::I32}});
    Body in;
    auto field = [&in](Op op, uint32_t offset, Local local) {
        in.Get(Local::Ctx);
        in.Memory(op, offset);
        in.Set(local);
    };
    field(Op::I32Load, MARIGOLD_FIELD(GosubTop), Local::GosubTop);
    field(Op::I32Load, MARIGOLD_FIELD(Executed), Local::Executed);
    field(Op::I32Load, MARIGOLD_FIELD(After), Local::After);
    // Only what the code uses goes into locals: a local taken in and given
    // back unused (the budget of code that does not count, Resume) is one
    // more value the engine keeps live across the whole dispatch loop, in a
    // register or moved at every branch back to it (vm ran 6 % faster
    // without these two). Executed and After stay locals: stored to the
    // context by every line that sets them, vm ran 15 % slower.
    if (counted_) field(Op::I64Load, MARIGOLD_FIELD(Left), Local::StepsLeft);
    for (uint32_t n = 0; n < used_.size(); ++n) {
        in.Const(0);
        in.Memory(Op::I32Load, Address(at_.Variables) + 4U * used_[n]);
        in.Set(LocalIndex(Local::FirstVariable, n));
    }
    in.Get(Local::Ctx);
    in.Const(static_cast<int32_t>(NoIndex));
    in.Memory(Op::I32Store, MARIGOLD_FIELD(Resume));
    in.SetConst(Local::Slice, SliceJumps);
    in.Get(Local::Start);
    in.Set(Local::Pc);
    Body out;
    for (uint32_t n = 0; n < used_.size(); ++n) {
        out.Const(0);
        out.Get(LocalIndex(Local::FirstVariable, n));
        out.Memory(Op::I32Store, Address(at_.Variables) + 4U * used_[n]);
    }
    auto put = [&out](Op op, uint32_t offset, Local local) {
        out.Get(Local::Ctx);
        out.Get(local);
        out.Memory(op, offset);
    };
    put(Op::I32Store, MARIGOLD_FIELD(GosubTop), Local::GosubTop);
    put(Op::I32Store, MARIGOLD_FIELD(Executed), Local::Executed);
    put(Op::I32Store, MARIGOLD_FIELD(After), Local::After);
    if (counted_) put(Op::I64Store, MARIGOLD_FIELD(Left), Local::StepsLeft);
    out.Emit(Op::End);

    std::vector<uint8_t> code = in.Bytes();
    const auto bodyAt = static_cast<uint32_t>(code.size());
    code.insert(code.end(), b_.Bytes().begin(), b_.Bytes().end());
    code.insert(code.end(), out.Bytes().begin(), out.Bytes().end());
    std::size_t codeAt = 0;
    std::vector<uint8_t> module = OneFunctionModule(head, code, codeAt);
    for (std::size_t p = 0; p < starts.size(); ++p) {
        offsets.push_back(static_cast<uint32_t>(codeAt) + bodyAt + starts[p]);
        lengths.push_back(ends[p] - starts[p]);
    }
    return module;
}

void Forget(NativeCode& native) {
    for (const int32_t function : native.Functions) marigold_wasm_unload(function);
    native.Functions.clear();
    native.Modules.clear();
    std::memset(native.Function, 0, sizeof native.Function);
    native.Book.Forget();
    native.Full = false;
}

void Reset(NativeCode& native) {
    Forget(native);
    native.Book.Rewrites = 0;
}

// Writes a function for `entries` (in index order) and puts it in the table;
// false when the engine refuses it.
bool Place(NativeCode& native, const QuietTables& quiet, const Instruction* pool,
           const std::vector<uint32_t>& entries) {
    std::vector<uint32_t> offsets;
    std::vector<uint32_t> lengths;
    FunctionWriter writer(quiet, pool, native.Bound, native.Counted, entries, {});
    std::vector<uint8_t> module = writer.Write(offsets, lengths);
    if (writer.StoresTooFew()) {
        FunctionWriter again(quiet, pool, native.Bound, native.Counted, entries, writer.Variables());
        offsets.clear();
        lengths.clear();
        module = again.Write(offsets, lengths);
    }
    if (module.size() > MostModuleBytes - native.Book.CodeBytes) {
        native.Full = true;
        return false;
    }
    void (*host)(QuietHost*, const FastStatement*, int32_t, int32_t) = RunHostEntry;
    const int32_t function = marigold_wasm_load(module.data(), static_cast<uint32_t>(module.size()),
                                                static_cast<int32_t>(reinterpret_cast<uintptr_t>(host)));
    if (function == 0) return false;
    native.Functions.push_back(function);
    const auto id = static_cast<uint32_t>(native.Modules.size());
    const std::vector<bool>& points = writer.EntryPointsWritten();
    for (std::size_t p = 0; p < entries.size(); ++p) {
        const uint32_t k = entries[p];
        native.Function[k] = function;
        native.EntryPoint[k] = points[p];
        native.Module[k] = id;
        native.Book.RecordEntry(quiet, k, offsets[p], lengths[p]);
    }
    native.Book.RecordRegion(module.size());
    native.Modules.push_back(std::move(module));
    return true;
}

// The driver's back end for a run (NativeDriver.h): modules of one
// function each, put in the table of functions and called by their index
// there. (An engine takes longer than in proportion to compile a longer
// function: hence the limits.)
struct WasmBack {
    static constexpr uint32_t PayLines = 8192;  // measured: bench/README.md, "Compiling only what pays"
    // The same for each region besides: what a module costs however small.
    static constexpr uint64_t FixedLines = uint64_t{1} << 22;
    static constexpr uint32_t WholeLimit = 4096;
    static constexpr uint32_t RegionLimit = 1024;
    // Entries in one function at most: a region of more is written as
    // several, each of the next so many entries.
    static constexpr uint32_t FunctionLimit = RegionLimit;
    static constexpr bool RegionSkips = true;             // the dispatch loop finds any entry
    static constexpr uint32_t WeightUnit = LineWork + 1;  // x=y+z (EntryWork)
    static constexpr uint32_t MostWeight = 8 * WeightUnit;
    // Steps of the quiet loop at most on the way to an entry point (Walk),
    // after which the general loop takes the line.
    static constexpr unsigned MostWalks = 64;

    NativeCode& native;
    QuietTables& quiet;
    const Instruction* pool;
    RunState& run;
    QuietHost& io;
    const volatile std::sig_atomic_t* stopRequest;

    bool Full() const { return native.Full; }  // a module the engine refused leaves room for the next
    bool Compilable(uint32_t index) const { return marigold::Compilable(quiet.Fast[index]); }
    bool HasCode(uint32_t index) const { return native.Function[index] != 0; }
    uint32_t Weight(uint32_t index) const {
        const uint32_t work = EntryWork(quiet.Fast[index], pool);
        return work < MostWeight ? work : MostWeight;
    }
    void ForgetAll(uint32_t) { Forget(native); }
    bool Place(uint32_t first, const std::vector<bool>& writes) {
        std::vector<uint32_t> entries;
        for (uint32_t k = first; k - first < writes.size(); ++k) {
            if (writes[k - first]) entries.push_back(k);
            if (entries.size() == FunctionLimit || (k - first + 1 == writes.size() && !entries.empty())) {
                if (!marigold::Place(native, quiet, pool, entries)) return false;
                entries.clear();
            }
        }
        return true;
    }
    uint32_t Enter(uint32_t index) {
        if (!native.EntryPoint[index]) return Walk(index);
        RunCode code = nullptr;
        const auto address = static_cast<uintptr_t>(native.Function[index]);
        std::memcpy(&code, &address, sizeof code);
        code(&native.Context, index);
        // At the end of a slice the run goes back to the general loop.
        const uint32_t resume = native.Context.Resume;
        if (resume != NoIndex && (resume & SlicedIndex) != 0) {
            native.Context.Sliced = 1;
            return NoIndex;
        }
        return resume;  // an index it had no code for
    }

    // Runs the lines from entry `index`, which has code but is no entry
    // point of its function (EntryPoints), in the quiet loop, as far as the
    // next entry point at most each time, until the run comes to an entry
    // point or an entry without code (given back, as code gives it) or the
    // quiet loop stops (NoIndex: the general loop goes on from the context's
    // line).
    uint32_t Walk(uint32_t index) {
        WasmContext& c = native.Context;
        run.GosubTop = c.GosubTop;
        int32_t line = c.After;
        int32_t executed = c.Executed;
        uint32_t k = index;
        uint32_t resume = NoIndex;
        for (unsigned n = 0; n < MostWalks; ++n) {
            uint32_t ahead = 1;  // the lines to the next entry point, if they run on
            while (k + ahead < SlotCount && HasCode(k + ahead) && !native.EntryPoint[k + ahead]) ++ahead;
            uint64_t slice = c.Left < ahead ? c.Left : ahead;
            const uint64_t given = slice;
            if (given == 0) break;
            line = RunQuiet(quiet, pool, run, io, stopRequest, line, slice, executed);
            c.Left -= given - slice;
            // (Code is never entered with no budget left: it counts down
            // from what it is given.)
            if (slice == given || c.Left == 0 || line <= 0 || line > SentinelLine) break;
            k = quiet.NextIndex[line];
            if (k == NoIndex || quiet.Fast[k].Kind == FastKind::Generic) break;
            if (!HasCode(k) || native.EntryPoint[k]) {
                resume = k;
                break;
            }
        }
        c.GosubTop = run.GosubTop;
        c.After = line;
        c.Executed = executed;
        return resume;
    }
};

}  // namespace

bool NativeCodeBuilt() { return true; }

// The engine supplies the memory for code: `memory` is not used.
NativeCode* CreateNativeCode(const CodeMemory&) {
    auto* native = new (std::nothrow) NativeCode{};
    if (native != nullptr) {
        native->Book.PayLines = WasmBack::PayLines;
        native->Book.FixedLines = WasmBack::FixedLines;
    }
    return native;
}

void ReleaseNativeCode(NativeCode* native) {
    if (native == nullptr) return;
    Forget(*native);
    delete native;
}

void ForgetNativeCode(NativeCode& native) {
    Reset(native);
    native.Book.ForgetHeat();
}

void SetNativePayLines(NativeCode& native, uint32_t lines) {
    native.Book.PayLines = lines;
    native.Book.FixedLines = 0;
}

void NoteQuietLines(NativeCode& native, const QuietTables& quiet, int32_t line, uint64_t lines) {
    marigold::NoteQuietLines(native.Book, quiet, line, lines);
}

int32_t RunNative(NativeCode& native, QuietTables& quiet, const Instruction* pool, RunState& run, QuietHost& io,
                  const volatile std::sig_atomic_t* stopRequest, int32_t line, bool counted, uint64_t& budget,
                  int32_t& lastExecuted, bool& quietToo, bool& sliced) {
    sliced = false;
    uint32_t index = FirstEntry(quiet, native.Book, stopRequest, line, budget, quietToo);
    if (index == NoIndex) return line;
    const RunTables tables = TablesOf(quiet, run, io, stopRequest);
    if (counted != native.Counted || !(tables == native.Bound)) {
        // Code for the other kind of run, or for other tables: forgotten,
        // and written afresh.
        Reset(native);
        native.Counted = counted;
        native.Bound = tables;
    }
    WasmContext& c = native.Context;
    c.Left = budget;
    c.Executed = NoneExecuted;
    c.After = line;
    c.GosubTop = run.GosubTop;
    c.Io = &io;
    c.Sliced = 0;
    WasmBack back{native, quiet, pool, run, io, stopRequest};
    RunEntries(back, native.Book, quiet, index, quietToo);
    sliced = c.Sliced != 0;
    budget = c.Left;
    run.GosubTop = c.GosubTop;
    if (c.Executed != NoneExecuted) lastExecuted = c.Executed;
    return c.After;
}

void DumpNativeCode(const NativeCode& native, const QuietTables& quiet, DumpWriter write, void* context) {
    auto bytesOf = [&native](uint32_t k) -> const uint8_t* {
        return native.Function[k] == 0 ? nullptr : native.Modules[native.Module[k]].data();
    };
    DumpEntries(native.Book, quiet, bytesOf, write, context);
}

NativeFigures NativeCodeFigures(const NativeCode& native) { return native.Book.Figures(); }

const bool* NotWorthEntering(const NativeCode& native) { return native.Book.Short; }

}  // namespace marigold
