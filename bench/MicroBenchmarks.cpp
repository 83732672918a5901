// Micro-benchmarks of the core's hot paths: preparing a statement, evaluating
// typical expressions (over the text and compiled), and the run loop per
// executed statement (plain and with the run cache, lines close together and
// far apart). items_per_second is statements (or expressions) per second.
#include <benchmark/benchmark.h>

#include <array>
#include <cstring>
#include <memory>
#include <string>
#include <vector>

#include "Compile.h"
#include "CoreState.h"
#include "Evaluator.h"
#include "Native.h"
#include "Prepare.h"
#include "ProgramStore.h"
#include "RunCache.h"
#include "RunLoop.h"
#include "TestCodeMemory.h"
#include "TestCore.h"

namespace marigold {
namespace {

// A core over its own tables, as the tests make one (tests/support).
using BenchCore = test::TestCore;

// A host that does nothing but count, as cheap as the console's for these
// programs. Declaring BeforeStatement empty makes it the console's kind of
// host, which the cached loop no longer calls (nor counts with).
class QuietHost final : public Host {
public:
    explicit QuietHost(bool beforeStatementEmpty = false) : Host(beforeStatementEmpty) {}
    void PrintText(const char*) override {}
    void PrintNumber(int32_t value) override { benchmark::DoNotOptimize(value); }
    void InputLine(char (&inputBuffer)[InputBufferSize]) override { inputBuffer[0] = '\0'; }
    int32_t ReadKey() override { return 0; }
    void Sound(int32_t) override {}
    void Vibrate(int32_t) override {}
    void Wait(int32_t) override {}
    void BeforeStatement() override { ++Statements; }
    int64_t Statements = 0;
};

const char* const PreparedLines[] = {"s = s + i * 2 - 1", "if j * j > i then 10", "print \"hello,  world\"",
                                     "for i = 1 to 100", "c=c-(c/10007)*10007"};

void BM_PrepareStatement(benchmark::State& state) {
    BenchCore core;
    const char* source = PreparedLines[state.range(0)];
    std::vector<char> stored(source, source + std::strlen(source) + 1);
    for (auto _ : state) {
        PrepareStatement(core.core, stored.data());
        benchmark::DoNotOptimize(core.core.LineBuffer[0]);
    }
    state.SetItemsProcessed(state.iterations());
    state.SetLabel(source);
}
BENCHMARK(BM_PrepareStatement)->DenseRange(0, 4);

const char* const Expressions[] = {"20", "c+i", "s+i*2-1", "i-(i/j)*j=0", "c-(c/10007)*10007", "-(a+b)*(c-d)/7#x"};

void BM_EvalExpressionText(benchmark::State& state) {
    BenchCore core;
    for (int v = 0; v < 256; ++v) core.Tables().Variables[static_cast<std::size_t>(v)] = v + 3;
    const char* text = Expressions[state.range(0)];
    for (auto _ : state) {
        core.core.ExpressionCursor = text;
        benchmark::DoNotOptimize(EvalExpression(core.core));
    }
    state.SetItemsProcessed(state.iterations());
    state.SetLabel(text);
}
BENCHMARK(BM_EvalExpressionText)->DenseRange(0, 5);

void BM_EvalExpressionCompiled(benchmark::State& state) {
    BenchCore core(ConsoleRules(), true);
    for (int v = 0; v < 256; ++v) core.Tables().Variables[static_cast<std::size_t>(v)] = v + 3;
    const char* text = Expressions[state.range(0)];
    if (!ReserveInstructions(core.core, 1024)) {
        state.SkipWithError("no pool");
        return;
    }
    CompiledExpr compiled{};
    if (!CompileExpression(text, core.core.Rules, core.core.Code, compiled)) {
        state.SkipWithError("did not compile");
        return;
    }
    const Instruction* pool = core.core.Code.Instructions;
    for (auto _ : state) {
        benchmark::DoNotOptimize(EvalArgument(pool, compiled, core.Tables().Variables, [](int32_t) { return 0; }));
    }
    state.SetItemsProcessed(state.iterations());
    state.SetLabel(text);
}
BENCHMARK(BM_EvalExpressionCompiled)->DenseRange(0, 5);

void BM_CompileExpression(benchmark::State& state) {
    BenchCore core(ConsoleRules(), true);
    const char* text = Expressions[state.range(0)];
    if (!ReserveInstructions(core.core, 1024)) {
        state.SkipWithError("no pool");
        return;
    }
    for (auto _ : state) {
        core.core.Code.Used = 0;
        CompiledExpr compiled{};
        benchmark::DoNotOptimize(CompileExpression(text, core.core.Rules, core.core.Code, compiled));
    }
    state.SetItemsProcessed(state.iterations());
    state.SetLabel(text);
}
BENCHMARK(BM_CompileExpression)->DenseRange(0, 5);

// The workloads of the end-to-end comparison, with a small N.
const std::vector<std::string> LoopProgram = {"1 n=20",      "2 for j=1 to n", "3 s=0",    "4 for i=1 to 100",
                                              "5 s=s+i*2-1", "6 next i",       "7 next j", "8 end"};
const std::vector<std::string> SpacedProgram = {
    "100 n=20",       "1000 for j=1 to n", "2000 s=0",    "3000 for i=1 to 100",
    "4000 s=s+i*2-1", "5000 next i",       "6000 next j", "7000 end"};
const std::vector<std::string> GosubProgram = {
    "1 n=10",   "2 c=0",  "3 for j=1 to n", "4 for i=1 to 100", "5 gosub 20", "6 next i", "7 c=c-(c/10007)*10007",
    "8 next j", "10 end", "20 c=c+i",       "21 return"};
const std::vector<std::string> PrimesProgram = {"1 n=1",
                                                "2 for r=1 to n",
                                                "3 c=0",
                                                "4 for i=2 to 500",
                                                "5 j=2",
                                                "6 if j*j>i then 10",
                                                "7 if i-(i/j)*j=0 then 11",
                                                "8 j=j+1",
                                                "9 goto 6",
                                                "10 c=c+1",
                                                "11 next i",
                                                "12 next r",
                                                "15 end"};

void RunLoopBenchmark(benchmark::State& state, const std::vector<std::string>& program, bool cached) {
    BenchCore core(ConsoleRules(), cached);
    for (const std::string& line : program) core.Store(line);
    QuietHost host;
    for (auto _ : state) RunProgram(core.core, host);
    state.SetItemsProcessed(host.Statements);
}

void BM_RunPlain(benchmark::State& state, const std::vector<std::string>* program) {
    RunLoopBenchmark(state, *program, false);
}
void BM_RunCached(benchmark::State& state, const std::vector<std::string>* program) {
    RunLoopBenchmark(state, *program, true);
}
// The console's configuration: a run cache and a host that declares
// BeforeStatement empty, with the quiet loop's native code or without. The
// statements of one run are counted once, by a run with a counting host.
void QuietRunBenchmark(benchmark::State& state, const std::vector<std::string>& program, bool native) {
    BenchCore core(ConsoleRules(), true);
    if (native) {
        core.core.Native = CreateNativeCode(test::TestCodeMemory());
        if (core.core.Native == nullptr) {
            state.SkipWithError("no native code in this build");
            return;
        }
        SetNativePayLines(*core.core.Native, 0);  // the code's speed, from the first run on
    }
    for (const std::string& line : program) core.Store(line);
    QuietHost counter;
    RunProgram(core.core, counter);
    QuietHost host(true);
    int64_t runs = 0;
    for (auto _ : state) {
        RunProgram(core.core, host);
        ++runs;
    }
    state.SetItemsProcessed(runs * counter.Statements);
    ReleaseNativeCode(core.core.Native);
    core.core.Native = nullptr;
}
void BM_RunQuiet(benchmark::State& state, const std::vector<std::string>* program) {
    QuietRunBenchmark(state, *program, false);
}

BENCHMARK_CAPTURE(BM_RunPlain, loop, &LoopProgram);
BENCHMARK_CAPTURE(BM_RunCached, loop, &LoopProgram);
BENCHMARK_CAPTURE(BM_RunPlain, gosub, &GosubProgram);
BENCHMARK_CAPTURE(BM_RunCached, gosub, &GosubProgram);
BENCHMARK_CAPTURE(BM_RunPlain, primes, &PrimesProgram);
BENCHMARK_CAPTURE(BM_RunCached, primes, &PrimesProgram);
BENCHMARK_CAPTURE(BM_RunPlain, spaced, &SpacedProgram);
BENCHMARK_CAPTURE(BM_RunCached, spaced, &SpacedProgram);
BENCHMARK_CAPTURE(BM_RunQuiet, loop, &LoopProgram);
BENCHMARK_CAPTURE(BM_RunQuiet, gosub, &GosubProgram);
BENCHMARK_CAPTURE(BM_RunQuiet, primes, &PrimesProgram);
BENCHMARK_CAPTURE(BM_RunQuiet, spaced, &SpacedProgram);

void BM_RunNative(benchmark::State& state, const std::vector<std::string>* program) {
    QuietRunBenchmark(state, *program, true);
}
BENCHMARK_CAPTURE(BM_RunNative, loop, &LoopProgram);
BENCHMARK_CAPTURE(BM_RunNative, gosub, &GosubProgram);
BENCHMARK_CAPTURE(BM_RunNative, primes, &PrimesProgram);
BENCHMARK_CAPTURE(BM_RunNative, spaced, &SpacedProgram);

// Native code for the longest program: 9,998 lines of the quiet loop's
// shapes, each run once per run, decoded by a first run. Arg 0: the code is
// kept between runs; arg 1: it is forgotten before each, so that each run
// writes all of it again. The difference is the time to write the code;
// code_bytes is its size.
void BM_NativeLongProgram(benchmark::State& state) {
    BenchCore core(ConsoleRules(), true);
    core.core.Native = CreateNativeCode(test::TestCodeMemory());
    if (core.core.Native == nullptr) {
        state.SkipWithError("no native code in this build");
        return;
    }
    SetNativePayLines(*core.core.Native, 0);  // every run writes all of it (arg 1)
    const char* const shapes[] = {"a=a+1", "b=a*3-b/4", "if a<0 then ", "c=(a+b)*(c-7)", "d=d-(d/8)*8"};
    for (int line = 1; line <= LastLine; ++line) {
        std::string text = std::to_string(line) + " " + shapes[line % 5];
        if (line % 5 == 2) text += std::to_string(line + 1);
        core.Store(text);
    }
    QuietHost host(true);
    RunProgram(core.core, host);
    RunProgram(core.core, host);
    const bool forget = state.range(0) != 0;
    for (auto _ : state) {
        if (forget) ForgetNativeCode(*core.core.Native);
        RunProgram(core.core, host);
    }
    state.SetItemsProcessed(state.iterations() * LastLine);
    state.counters["code_bytes"] = static_cast<double>(NativeCodeFigures(*core.core.Native).CodeBytes);
    ReleaseNativeCode(core.core.Native);
    core.core.Native = nullptr;
}
BENCHMARK(BM_NativeLongProgram)->Arg(0)->Arg(1);

// A run right after a change of the store: rebuilding the index and decoding
// every line again is part of the run.
void BM_RunCachedAfterStore(benchmark::State& state) {
    BenchCore core(ConsoleRules(), true);
    for (const std::string& line : LoopProgram) core.Store(line);
    QuietHost host;
    for (auto _ : state) {
        core.Store(LoopProgram[0]);
        RunProgram(core.core, host);
    }
    state.SetItemsProcessed(host.Statements);
}
BENCHMARK(BM_RunCachedAfterStore);

// An assignment of a 100-operand sum, different on every line.
std::string SumLine(int line) {
    std::string text = std::to_string(line) + " x=x";
    for (int i = 0; i < 99; ++i) {
        text += i % 3 == 0 ? '-' : '+';
        text += static_cast<char>('a' + (line + i) % 26);
    }
    return text;
}

// Statements of 100-operand sums: in a short program (ten lines in a loop) and
// in the longest one (9,998 lines, each run once per run). With every line
// compiled, a statement costs the same in both; the first run, which decodes
// and compiles, is not timed.
void BM_RunCachedSums(benchmark::State& state) {
    const int lines = static_cast<int>(state.range(0));
    BenchCore core(ConsoleRules(), true);
    if (lines < 100) {
        core.Store("1 for k=1 to 1000");
        for (int line = 2; line < 2 + lines; ++line) core.Store(SumLine(line));
        core.Store(std::to_string(2 + lines) + " next k");
    } else {
        for (int line = 1; line <= lines; ++line) core.Store(SumLine(line));
    }
    QuietHost host;
    RunProgram(core.core, host);
    host.Statements = 0;
    for (auto _ : state) RunProgram(core.core, host);
    state.SetItemsProcessed(host.Statements);
}
BENCHMARK(BM_RunCachedSums)->Arg(10)->Arg(LastLine);

}  // namespace
}  // namespace marigold

BENCHMARK_MAIN();
