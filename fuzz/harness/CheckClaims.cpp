// Each claim is put to the core the way it is stated: a line run on its own
// (its value, its random results, its printed text), the line with the
// lines below it made inert and those above it ends (where its jump lands),
// or the whole program (a run that stops with a message).
#include "CheckClaims.h"

#include <algorithm>
#include <cstdio>
#include <cstring>
#include <map>
#include <memory>

#include "CoreState.h"
#include "Host.h"
#include "Prepare.h"
#include "ProgramFiles.h"
#include "ProgramStore.h"
#include "RunLoop.h"
#include "Statement.h"

namespace marigold::fuzz {
namespace {

using console::Claim;
using console::ClaimKind;
using console::Finding;

// Lines a whole-program run may execute.
constexpr uint64_t WholeRunBudget = 4000;

struct Step {
    int32_t line;
    int32_t gosubTop;
};

// Records what a run shows; input and keys answer 0.
class ProbeHost final : public Host {
public:
    explicit ProbeHost(const CoreState& core) : core_(core) {}
    void PrintText(const char* text) override { texts.emplace_back(text); }
    void PrintNumber(int32_t value) override { values.push_back(value); }
    void InputLine(char (&buffer)[InputBufferSize]) override { std::memcpy(buffer, "0", 2); }
    int32_t ReadKey() override { return 0; }
    void Sound(int32_t value) override { values.push_back(value); }
    void Vibrate(int32_t value) override { values.push_back(value); }
    void Wait(int32_t value) override { values.push_back(value); }
    void BeforeStatement() override { trace.push_back(Step{core_.Run.CurrentLine, core_.Run.GosubTop}); }

    std::vector<std::string> texts;
    std::vector<int32_t> values;
    std::vector<Step> trace;

private:
    const CoreState& core_;
};

// A console core of its own.
class Probe {
public:
    Probe() : tables_(std::make_unique<TableBlock>()), core(MakeCoreState(ConsoleRules(), tables_->View())) {
        PlaceSentinel(core);
    }
    ~Probe() { ClearProgram(core); }
    Probe(const Probe&) = delete;
    Probe& operator=(const Probe&) = delete;

    // False when the line would not fit the line buffer.
    bool Store(int32_t number, const std::string& text) {
        const std::string line = std::to_string(number) + " " + text;
        if (line.size() >= LineBufferSize) return false;
        std::memcpy(core.LineBuffer, line.c_str(), line.size() + 1);
        return StoreLine(core) == StoreResult::Stored;
    }
    RunEnd Run(ProbeHost& host, uint64_t budget) {
        core.StepBudget = budget;
        return RunProgram(core, host);
    }

private:
    std::unique_ptr<TableBlock> tables_;

public:
    CoreState core;
};

using Program = std::map<int32_t, std::string>;

// One probe for every claim, emptied before each use.
Probe& EmptyProbe() {
    static Probe probe;
    ClearProgram(probe.core);
    return probe;
}

// The statement as the core decodes it.
Statement Decode(const std::string& text) {
    static Probe probe;  // only its line buffer is used
    std::string work = text;
    PrepareStatement(probe.core, work.data());
    return DecodeStatement(probe.core);
}

// The state before a draw of `draw`: the generator's step inverted.
uint32_t StateBeforeDraw(int32_t draw) {
    uint32_t inverse = 214013U;  // Newton's iteration for the inverse modulo 2^32
    for (int i = 0; i < 5; ++i) inverse *= 2U - 214013U * inverse;
    const uint32_t after = static_cast<uint32_t>(draw) << 16;
    return (after - 2531011U) * inverse;
}

// A statement that does not jump does the same on any line: on line 1, with
// an end after it, the run reaches it and stops at once.
bool StoreAlone(Probe& probe, const std::string& text) { return probe.Store(1, text) && probe.Store(2, "end"); }

std::string Describe(const Finding& f) { return "claim of \"" + f.text + "\": "; }

// The line alone: what its argument is, what it prints, what it assigns.
std::string VerifyAlone(const Program& program, const Finding& f) {
    const std::string& text = program.at(f.programLine);
    const Statement st = Decode(text);
    const Claim& c = f.claim;
    if (c.Kind == ClaimKind::Range) {
        if (st.Kind != StatementKind::AssignRandom) return Describe(f) + "not a random form";
        Probe& probe = EmptyProbe();
        if (!StoreAlone(probe, text)) return std::string();
        int32_t low = INT32_MAX;
        int32_t high = INT32_MIN;
        // The ends and a spread of draws between them.
        for (int32_t draw = 0; draw <= 32767; ++draw) {
            if (draw > 7 && draw < 32760 && draw % 257 != 0) continue;
            probe.core.RandomState = StateBeforeDraw(draw);
            ProbeHost host(probe.core);
            probe.Run(host, 4);
            const int32_t got = probe.core.Run.Variables[st.Variable];
            low = std::min(low, got);
            high = std::max(high, got);
        }
        if (low != c.Value || high != c.High) {
            return Describe(f) + "the run gave " + std::to_string(low) + " to " + std::to_string(high);
        }
        return std::string();
    }
    Probe& probe = EmptyProbe();
    if (!StoreAlone(probe, text)) return std::string();
    std::fill_n(probe.core.Run.ForLimit, VariableCount, INT32_MIN);
    ProbeHost host(probe.core);
    probe.Run(host, 4);
    if (c.Kind == ClaimKind::Prints) {
        if (host.texts.size() != 1 || host.texts[0] != c.Text) {
            return Describe(f) + (host.texts.empty() ? "nothing printed" : "printed \"" + host.texts[0] + "\"");
        }
        return std::string();
    }
    int32_t got = 0;
    switch (st.Kind) {
    case StatementKind::Assign: got = probe.core.Run.Variables[st.Variable]; break;
    case StatementKind::For:
        got = c.Argument == 0 ? probe.core.Run.Variables[st.Variable] : probe.core.Run.ForLimit[st.Variable];
        break;
    case StatementKind::PrintNumber:
    case StatementKind::Sound:
    case StatementKind::Vibrate:
    case StatementKind::Wait:
        if (host.values.size() != 1) return Describe(f) + "no value shown";
        got = host.values[0];
        break;
    default: return Describe(f) + "a value claim on a statement that shows none";
    }
    if (got != c.Value) return Describe(f) + "the run gave " + std::to_string(got);
    return std::string();
}

// The lines below the claim's line do nothing, the lines above it end the
// run: the line after it in the run is where its jump landed.
std::string VerifyLanding(const Program& program, const Finding& f) {
    Probe& probe = EmptyProbe();
    for (const auto& [number, text] : program) {
        const bool stored = number < f.programLine   ? probe.Store(number, "rem")
                            : number > f.programLine ? probe.Store(number, "end")
                                                     : probe.Store(number, text);
        if (!stored) return std::string();
    }
    ProbeHost host(probe.core);
    const RunEnd stop = probe.Run(host, program.size() + 4);
    const auto at =
        std::find_if(host.trace.begin(), host.trace.end(), [&](const Step& s) { return s.line == f.programLine; });
    if (at == host.trace.end()) return Describe(f) + "the line did not run";
    const Claim& c = f.claim;
    if (c.Kind == ClaimKind::Stops) {
        if (stop != RunEnd::LineOutOfRange || probe.core.Run.StopTarget != c.StopTarget ||
            probe.core.Run.CurrentLine != f.programLine) {
            return Describe(f) + "the run did not stop there with that jump";
        }
        return std::string();
    }
    const bool anyNext = at + 1 != host.trace.end();
    const int32_t next = anyNext ? (at + 1)->line : 0;
    const bool ended = !anyNext || next == SentinelLine;
    const bool landed = c.Line == 0 ? ended : anyNext && next == c.Line;
    if (landed) return std::string();
    // An if whose condition did not hold goes on below it.
    if (Decode(program.at(f.programLine)).Kind == StatementKind::If) {
        const auto below = program.upper_bound(f.programLine);
        const int32_t fallThrough = below == program.end() ? SentinelLine : below->first;
        if (next == fallThrough || (fallThrough == SentinelLine && ended)) return std::string();
    }
    return Describe(f) + (ended ? "the run ended" : "the run went on at line " + std::to_string(next));
}

// The whole program: a return the claim says stops the run does so.
std::string VerifyStop(const Program& program, const Finding& f) {
    Probe& probe = EmptyProbe();
    for (const auto& [number, text] : program) {
        if (!probe.Store(number, text)) return std::string();
    }
    ProbeHost host(probe.core);
    const RunEnd stop = probe.Run(host, WholeRunBudget);
    if (stop == RunEnd::StepBudgetSpent) return std::string();
    const Claim& c = f.claim;
    // Without From: the first time the line runs, the run stops there. With
    // From: once the subroutine's first line runs with no gosub pending.
    const auto trigger = std::find_if(host.trace.begin(), host.trace.end(), [&](const Step& s) {
        return c.From < 0 ? s.line == c.Line : s.line == c.From && s.gosubTop == 0;
    });
    if (trigger == host.trace.end()) return std::string();
    if (stop != c.Stop || probe.core.Run.CurrentLine != c.Line) {
        return Describe(f) + "the run ended otherwise, at line " + std::to_string(probe.core.Run.CurrentLine);
    }
    if (c.From < 0 && trigger + 1 != host.trace.end()) return Describe(f) + "the run went on after the line";
    return std::string();
}

}  // namespace

std::string VerifyClaims(const std::string& programFile, const std::vector<Finding>& findings) {
    Program program;
    {
        Probe& loaded = EmptyProbe();
        std::FILE* quiet = std::fopen("/dev/null", "w");
        if (quiet == nullptr) return "cannot open /dev/null";
        console::LoadProgramFile(loaded.core, programFile, quiet, true);
        std::fclose(quiet);
        ForEachLine(loaded.core, [&](int32_t line, const char* text) { program[line] = text; });
    }
    for (const Finding& f : findings) {
        if (f.claim.Kind == ClaimKind::None) continue;
        if (program.count(f.programLine) == 0) return Describe(f) + "no such stored line";
        std::string failed;
        switch (f.claim.Kind) {
        case ClaimKind::None: break;
        case ClaimKind::Value:
        case ClaimKind::Range:
        case ClaimKind::Prints: failed = VerifyAlone(program, f); break;
        case ClaimKind::LandsAt: failed = VerifyLanding(program, f); break;
        case ClaimKind::Stops:
            failed = f.claim.Stop == RunEnd::LineOutOfRange ? VerifyLanding(program, f) : VerifyStop(program, f);
            break;
        }
        if (!failed.empty()) return failed;
    }
    return std::string();
}

}  // namespace marigold::fuzz
