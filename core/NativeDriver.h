// What both writers of compiled code for the quiet loop (Native.cpp, x86-64;
// NativeWasm.cpp, WebAssembly) do alike, written once over a small back end
// that each implements: the run's tables handed to code, when to write code
// and when to write it all again, the bookkeeping of the regions and entries
// written (CodeBook), RunNative's first steps and its resume loop, the dump
// and the figures.
//
// A writer's back end, made for one run, supplies
//   static constexpr uint32_t PayLines;     // the lines the quiet loop must run for each entry a
//                                           // region spans before writing it pays (CodeBook)
//   static constexpr uint32_t WholeLimit;   // entries written all again in one region at most
//   static constexpr uint32_t RegionLimit;  // entries from the one the run reached, in one region at most
//   static constexpr bool RegionSkips;      // a region may leave out entries between its first and last
//   static constexpr uint32_t WeightUnit;   // the weight of the lines PayLines was measured on
//   static constexpr uint32_t MostWeight;   // the most Weight gives
//   uint32_t Weight(uint32_t index) const;  // what the quiet loop's work for the entry weighs (CodeBook)
//   bool Full() const;                      // no room for more code: what is left runs in the quiet loop
//   bool Compilable(uint32_t index) const;  // false: the entry's kind is handed back to the quiet loop
//   bool HasCode(uint32_t index) const;
//   void ForgetAll(uint32_t count);         // forgets all code and the book, before the
//                                           // `count` decoded entries are written again
//   bool Place(uint32_t first, const std::vector<bool>& writes);
//       // writes one region, the entries from `first` on that `writes`
//       // says, and records them in the book; false when it could not
//   uint32_t Enter(uint32_t index);  // runs the code from entry `index`: the index
//                                    // it handed back for want of code, or NoIndex
#pragma once

#include <csignal>
#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <cstring>
#include <vector>

#include "Native.h"
#include "NativeEntries.h"
#include "QuietLoop.h"

namespace marigold {

// The run's tables that compiled code works on in place. (The x86-64 code
// reads them from its context on every entry; the WebAssembly code has their
// addresses written into it, and is written again when they move.)
struct RunTables {
    int32_t* Variables;
    int32_t* ForLimit;
    int32_t* ForLine;
    int32_t* GosubStack;
    uint16_t* ForFollow;
    uint16_t* GosubFollow;
    const uint16_t* NextIndex;
    const volatile std::sig_atomic_t* Stop;
    uint32_t* Random;  // the random generator's state (CoreState::RandomState)
    bool operator==(const RunTables&) const = default;
};

inline RunTables TablesOf(QuietTables& quiet, RunState& run, QuietHost& io,
                          const volatile std::sig_atomic_t* stopRequest) {
    return RunTables{run.Variables,     run.ForLimit,    run.ForLine, run.GosubStack,       quiet.ForFollow,
                     quiet.GosubFollow, quiet.NextIndex, stopRequest, &io.Core->RandomState};
}

// What has been written since the cache was rebuilt, by the quiet loop's
// index: where each entry's code stands in its region's bytes (the writer
// knows which region), the entries not worth entering, and the figures.
//
// And how hot the entries are. Code is written only where it pays: writing
// an entry's code costs about as much as the quiet loop takes for PayLines
// of its lines more than code takes for them, so a region spanning n
// entries is written only once the quiet loop has run PayLines * n lines
// there (its heat), on the bet that a run goes on as it went (at most twice
// the cost of knowing the future, the worst case being a run that ends just
// after the code is written). The entries a region spans, not those it
// writes: the lines counted there are spread over all of them, and code
// saves nothing on the ones it hands back (entries of other regions or of
// kinds the writer hands back). The quiet loop's lines are counted a call at
// a time (NoteQuietLines), for the entry the call started from: the quiet
// loop itself counts nothing. Writing every entry again in one region (the
// driver's first region and its rewrites) takes all the lines the quiet loop
// ran since code was last written (Pending), for every entry there is; a
// region from one entry, that entry's heat, for as many entries as a full
// region spans (the lines counted from it run past the region too). An edit
// rebuilds the cache and forgets the heat with the code: nothing is written
// again until it is hot again.
//
// Lines are not all alike: one that does more work in the quiet loop saves
// more in code. A back end weighs each entry by that work, statically, from
// what the entry is (Weight; WeightUnit for the lines PayLines was measured
// on), and the lines counted over a region pay as many of those lines as its
// entries' mean weight says. A writer may also pay a part that does not grow
// with the region (the engine's own work on each module, for WebAssembly):
// FixedLines, in the same lines. A region of n entries whose weights sum to
// w pays at (FixedLines + PayLines * n) * n * WeightUnit / w lines.
struct CodeBook {
    uint32_t PayLines;         // 0: code is written the first time a run reaches it
    uint64_t FixedLines;       // for each region, beside PayLines for each entry
    uint64_t Pending;          // lines the quiet loop ran since code was last written
    uint64_t WholeDue;         // Pending at which writing all again is worth counting again
    uint32_t Heat[SlotCount];  // by index: lines the quiet loop ran from the entry since the cache was rebuilt
    uint32_t Due[SlotCount];   // by index: the heat at which its region is worth counting again
    unsigned Rewrites;         // times all code was forgotten to be written again
    std::size_t Regions;
    std::size_t Entries;
    std::size_t CodeBytes;
    bool Short[SlotCount];  // the entry most likely goes on to a Generic one
    uint32_t Offset[SlotCount];
    uint32_t Length[SlotCount];
    uint32_t LoopOffset[SlotCount];  // by the index of a next: the loop it ends, written again
    uint32_t LoopLength[SlotCount];  // 0: none

    void Forget() {
        std::memset(Short, 0, sizeof Short);
        std::memset(LoopLength, 0, sizeof LoopLength);
        Regions = 0;
        Entries = 0;
        CodeBytes = 0;
    }
    void Reset() {
        Forget();
        Rewrites = 0;
    }
    // The cache was rebuilt: the entries' indices stand for other lines now.
    void ForgetHeat() {
        std::memset(Heat, 0, sizeof Heat);
        std::memset(Due, 0, sizeof Due);
        Pending = 0;
        WholeDue = 0;
    }
    // The quiet loop ran `lines` lines from entry `index`.
    void NoteQuiet(uint32_t index, uint64_t lines) {
        Pending += lines;
        const uint64_t heat = Heat[index] + lines;
        Heat[index] = heat > UINT32_MAX ? UINT32_MAX : static_cast<uint32_t>(heat);
    }
    // The lines that pay for writing `entries` entries whose weights sum to
    // `weights`, in units of `unit` for a line like those PayLines was
    // measured on.
    uint64_t Cost(uint64_t entries, uint64_t weights, uint64_t unit) const {
        if (weights == 0) weights = 1;
        return (FixedLines + uint64_t{PayLines} * entries) * entries * unit / weights;
    }
    void RecordEntry(const QuietTables& quiet, uint32_t index, uint32_t offset, uint32_t length) {
        Offset[index] = offset;
        Length[index] = length;
        Short[index] = LeadsToGeneric(quiet, index);
        ++Entries;
    }
    void RecordLoop(uint32_t next, uint32_t offset, uint32_t length) {
        LoopOffset[next] = offset;
        LoopLength[next] = length;
    }
    void RecordRegion(std::size_t bytes) {
        CodeBytes += bytes;
        ++Regions;
    }
    NativeFigures Figures() const { return NativeFigures{CodeBytes, Regions, Entries}; }
};

// Code is written as the run first reaches it, when the lines after it may
// not have been decoded yet; so the first code is short and ends in jumps
// that go round (the table of entries, the dispatch loop). Forgetting all
// code and writing every decoded entry again in one piece, the first time
// and whenever the run comes to an entry without code, a few times as more
// lines are decoded (it is cheap to write), gives long pieces with direct
// jumps.
constexpr unsigned MostRewrites = 16;

inline bool RewritesAll(const CodeBook& book, bool resumed) {
    return (book.Regions == 0 || resumed) && book.Rewrites < MostRewrites;
}

// Makes sure entry `index` has code, if it is one to compile and writing
// it pays (CodeBook): the first time, and when the run came to it from code
// that had none for it (while rewrites are allowed), forgets all code and
// writes every decoded entry in one region, so that the jumps between them
// are direct, if they are not too many for one, once all the quiet loop ran
// since code was last written pays for every entry there is (nothing before
// that); otherwise (or if the entry still has none) writes the region that
// starts at it, if its heat pays for that. False when the entry keeps no
// code (for now).
template <typename Back>
bool EnsureCode(Back& back, CodeBook& book, const QuietTables& quiet, uint32_t index, bool resumed) {
    if (back.Full()) return false;
    const uint32_t count = EntryCount(quiet);
    auto wanted = [&back](uint32_t k) { return !back.HasCode(k) && back.Compilable(k); };
    if (index >= count || !wanted(index)) return false;
    // Everything in one region while that is allowed and fits: no piece is
    // written on its own until then (pieces would hand the run to one
    // another, and a WebAssembly piece holds no loop that crosses them).
    // What one entry of the most weight would cost: less pays for nothing.
    const uint64_t least = book.Cost(1, Back::MostWeight, Back::WeightUnit);
    auto weights = [&back](uint32_t from, uint32_t to) {
        uint64_t sum = 0;
        for (uint32_t k = from; k < to; ++k) sum += back.Weight(k);
        return sum;
    };
    if (RewritesAll(book, resumed) && book.WholeDue != UINT64_MAX) {
        // Too cold for it (counted before): the commonest answer while a
        // program is cold, so without counting again.
        if (book.Pending < (book.WholeDue > least ? book.WholeDue : least)) return false;
        std::vector<bool> all(count);
        uint32_t written = 0;
        for (uint32_t k = 0; k < count; ++k) {
            all[k] = back.Compilable(k);
            if (all[k]) ++written;
        }
        if (written <= Back::WholeLimit) {
            const uint64_t cost = book.Cost(count, weights(0, count), Back::WeightUnit);
            if (book.Pending < cost) {
                book.WholeDue = cost;
                return false;
            }
            back.ForgetAll(count);
            ++book.Rewrites;
            book.Pending = 0;
            book.WholeDue = 0;
            if (!back.Place(0, all)) return false;
            if (back.HasCode(index)) return true;
        } else {
            book.WholeDue = UINT64_MAX;  // never again, until the cache is rebuilt (decoded entries stay)
        }
    }
    if (book.Heat[index] < (book.Due[index] > least ? book.Due[index] : least)) return false;
    std::vector<bool> region;
    for (uint32_t k = index; k < count && k - index < Back::RegionLimit; ++k) {
        const bool writes = wanted(k);
        if (!writes && !Back::RegionSkips) break;
        region.push_back(writes);
    }
    // The lines counted from an entry run wherever the run went from it, past
    // the region too: they pay only for as many entries as a full region
    // would span (so a few entries near the end of a program are no cheaper).
    // (Weighed over the entries from it that a full region would span, or
    // the last so many entries where it is nearer the end than that.)
    const uint32_t charged = count < Back::RegionLimit ? count : Back::RegionLimit;
    const uint32_t from = count - index < charged ? count - charged : index;
    const uint64_t due = book.Cost(charged, weights(from, from + charged), Back::WeightUnit);
    if (book.Heat[index] < due) {
        book.Due[index] = due > UINT32_MAX ? UINT32_MAX : static_cast<uint32_t>(due);
        return false;
    }
    book.Pending -= book.Pending < book.Heat[index] ? book.Pending : book.Heat[index];
    return back.Place(index, region);
}

// How compiled code runs a host kind's entry k (MARIGOLD_HOST_KINDS): the
// quiet loop's call of RunHostEntry, with everything around it that the
// general loop does before and after the statement. Each writer supplies the
// steps in its own instructions:
//   DeclineAtStopRequest()  leaves without running the line when a stop was
//                           asked before it, as the general loop would not
//                           start it (MayDecline: the state to leave with is
//                           current here);
//   Compute(A)              PrintNumber's argument, the value passed;
//   StoreVariables()        writes every variable the code holds elsewhere
//                           to memory: the host may look at them, and input
//                           and key evaluate what was typed over them;
//   CallHost(k)             RunHostEntry(the run's QuietHost, &entry k, the
//                           value (0 for the others), the gosub count);
//   LoadVariables(assigns, v)  reads back what the call may have changed:
//                           variable v when `assigns` (input and key assign
//                           it; the call changes no other variable), and
//                           whatever the call itself does not keep;
//   CountAndGoOn(k)         counts the line, leaves after it when the call
//                           raised a stop request (a Ctrl-C during input, a
//                           failed write, the end of input) or the budget is
//                           spent, as the general loop would before the next
//                           line, and otherwise goes on at entry k + 1.
template <typename Writer>
void WriteHostEntry(Writer& w, uint32_t k, const FastStatement& st) {
    w.DeclineAtStopRequest();
    if (st.Kind == FastKind::PrintNumber) w.Compute(st.A);
    w.StoreVariables();
    w.CallHost(k);
    w.LoadVariables(st.Kind == FastKind::Input || st.Kind == FastKind::Key, st.Variable);
    w.CountAndGoOn(k);
}

// RunNative's first steps: the index of the entry a run from `line` starts
// at, or NoIndex when compiled code has nothing to do there and the line goes
// back as it is, `quietToo` saying whether the quiet loop may run it. A run
// without a stop request gets NoStopRequest.
inline uint32_t FirstEntry(const QuietTables& quiet, const CodeBook& book,
                           const volatile std::sig_atomic_t*& stopRequest, int32_t line, uint64_t budget,
                           bool& quietToo) {
    if (stopRequest == nullptr) stopRequest = &NoStopRequest;
    quietToo = false;
    if (static_cast<uint32_t>(line) > static_cast<uint32_t>(SentinelLine)) return NoIndex;
    const uint32_t index = quiet.NextIndex[line];
    if (index == NoIndex || *stopRequest != 0 || budget == 0) return NoIndex;
    // A line the general loop runs: nothing to do here (and often asked).
    if (quiet.Fast[index].Kind == FastKind::Generic) return NoIndex;
    // A line that most likely goes on to one: the quiet loop's, cheaper to
    // go into. (The caller looks first, NotWorthEntering.)
    if (book.Short[index]) {
        quietToo = true;
        return NoIndex;
    }
    return index;
}

// RunNative's resume loop: runs the code of entry `index`, writing it first
// where there is none, and goes on wherever the code hands back an index it
// has no code for, until the code leaves for good or an entry keeps no code
// (then `quietToo` says whether the quiet loop may run it).
template <typename Back>
void RunEntries(Back& back, CodeBook& book, const QuietTables& quiet, uint32_t index, bool& quietToo) {
    bool resumed = false;
    for (;;) {
        if (!back.HasCode(index) && !EnsureCode(back, book, quiet, index, resumed)) {
            // An entry the quiet loop runs, but without code (no room, or a
            // kind the writer hands back).
            quietToo = quiet.Fast[index].Kind != FastKind::Generic;
            return;
        }
        index = back.Enter(index);
        if (index == NoIndex) return;
        resumed = true;
    }
}

// The general loop's call of the quiet loop from `line` ran `lines` lines
// there (after any compiled code handed back): counted for the entry it
// started from.
inline void NoteQuietLines(CodeBook& book, const QuietTables& quiet, int32_t line, uint64_t lines) {
    if (lines == 0 || static_cast<uint32_t>(line) > static_cast<uint32_t>(SentinelLine)) return;
    const uint32_t index = quiet.NextIndex[line];
    if (index != NoIndex) book.NoteQuiet(index, lines);
}

namespace detail {

// One line of the dump: `head`, then `length` bytes of code.
inline void DumpBytes(DumpWriter write, void* context, const char* head, const uint8_t* bytes, uint32_t length) {
    write(context, head);
    char text[8];
    for (uint32_t b = 0; b < length; ++b) {
        std::snprintf(text, sizeof text, " %02x", bytes[b]);
        write(context, text);
    }
    write(context, "\n");
}

}  // namespace detail

// The dump: a line for each entry with code (its line, kind, offset and
// bytes), and one for each loop written again after it. `bytesOf(index)`
// gives the bytes of the region that holds the entry's code, null when it
// has none.
template <typename BytesOf>
void DumpEntries(const CodeBook& book, const QuietTables& quiet, BytesOf bytesOf, DumpWriter write, void* context) {
    char head[96];
    for (uint32_t k = 0; k < static_cast<uint32_t>(SlotCount); ++k) {
        const uint8_t* bytes = bytesOf(k);
        if (bytes == nullptr) continue;
        const FastStatement& st = quiet.Fast[k];
        std::snprintf(head, sizeof head, "line %u %s at +0x%06x:", static_cast<unsigned>(st.Line),
                      FastKindName(st.Kind), static_cast<unsigned>(book.Offset[k]));
        detail::DumpBytes(write, context, head, bytes + book.Offset[k], book.Length[k]);
        if (book.LoopLength[k] != 0) {
            std::snprintf(head, sizeof head, "line %u loop at +0x%06x:", static_cast<unsigned>(st.Line),
                          static_cast<unsigned>(book.LoopOffset[k]));
            detail::DumpBytes(write, context, head, bytes + book.LoopOffset[k], book.LoopLength[k]);
        }
    }
}

}  // namespace marigold
