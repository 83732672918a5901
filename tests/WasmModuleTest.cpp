// Every module the compiler to WebAssembly writes validates: while the
// programs below run with compiled code in a cached core, the engine's module
// constructor is watched, and each module it is handed goes through
// WebAssembly.validate first. (A module the engine refuses leaves its lines
// to the quiet loop without a word, so no other suite would notice one.)
// Built only into the WebAssembly build's core tests.
#include <emscripten.h>
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "RunLoop.h"
#include "TestCore.h"

namespace marigold {
namespace {

// A host that declares BeforeStatement empty, so that the lines go to the
// compiled code, and ignores what the programs print.
class QuietHost final : public Host {
public:
    QuietHost() : Host(true) {}
    void PrintText(const char*) override {}
    void PrintNumber(int32_t) override {}
    void InputLine(char (&buffer)[InputBufferSize]) override { buffer[0] = '\0'; }
    int32_t ReadKey() override { return 0; }
    void Sound(int32_t) override {}
    void Vibrate(int32_t) override {}
    void Wait(int32_t) override {}
    void BeforeStatement() override {}
};

// Watches the engine's module constructor: counts the modules it is handed
// and those WebAssembly.validate refuses.
EM_JS(void, WatchModules, (), {
    globalThis.marigoldModules = {made : 0, invalid : 0, engine : WebAssembly.Module};
    WebAssembly.Module = function(bytes) {
        const watch = globalThis.marigoldModules;
        watch.made += 1;
        if (!WebAssembly.validate(bytes)) watch.invalid += 1;
        return new watch.engine(bytes);
    };
});
EM_JS(int, ModulesMade, (), { return globalThis.marigoldModules.made; });
// Puts the engine's constructor back; the modules that did not validate.
EM_JS(int, StopWatchingModules, (), {
    const watch = globalThis.marigoldModules;
    WebAssembly.Module = watch.engine;
    return watch.invalid;
});

TEST(WasmModules, EveryModuleTheWriterMakesValidates) {
    WatchModules();
    const std::vector<std::vector<std::string>> programs = {
        // every kind the quiet loop runs, loops and subroutines copied in place
        {"1 for i=1 to 3",
         "2 a=5",
         "3 b=a+7",
         "4 c=a+b",
         "5 d=(a+b)*c-a/3",
         "6 if a then 7",
         "7 if a+b then 8+0*i",
         "8 if a<b then 9",
         "9 if a>7 then 10",
         "10 if a*b>7 then 11",
         "11 if a+b<>c then 12",
         "12 if (a+b)*c>d then 13",
         "13 if (a+b)*c>7 then 14",
         "14 if 7<a*b-c then 15",
         "15 gosub 50",
         "16 gosub 50+0*i",
         "17 goto 18",
         "18 goto 19+0*i",
         "19 e=a/4",
         "20 f=a-(a/4)*4",
         "21 g=a/-8",
         "22 h=a*3",
         "23 j=a/3",
         "24 k=a-(a/3)*3",
         "25 if a-(a/8)*8=5 then 26",
         "26 if a=5 then 27",
         "27 if a<=5 then 28",
         "28 if a>=5 then 29",
         "29 if a<>4 then 30",
         "30 if a<4 then 31",
         "31 next i",
         "32 end",
         "50 l=l+1",
         "51 return"},
        {"1 n=200", "2 for j=1 to n", "3 s=0", "4 for i=1 to 10", "5 s=s+i*2-1", "6 next i", "7 next j"},
        {"1 c=0", "2 for j=1 to 300", "3 gosub 10", "4 next j", "5 end", "10 c=c+j", "11 if c-(c/7)*7=0 then 13",
         "12 return", "13 c=c+1", "14 return"},
        {"1 i=0", "2 i=i+1", "3 if i<500 then 2", "4 x=i/0+i-(i/-1)*-1", "5 goto 7", "7 if x>0 then 9", "8 x=-x",
         "9 y=y+x", "10 if y<100000 then 2"},
        // the host's statements, which call this program's function
        {"1 for i=1 to 300", "2 print i*2", "3 print \"x\"", "4 input a", "5 key b", "6 s=s+a+b+i", "7 next i"},
        // divisions by constants of every class, inside expressions too
        {"1 for i=-300 to 300", "2 a=i*7919", "3 b=a/10+a/-10+(a-(a/641)*641)", "4 c=a/7-(a/-7)*2+a/1",
         "5 d=(a-(a/1)*1)+(a-(a/(-2147483647-1))*(-2147483647-1))+a/(-2147483647-1)", "6 e=a/2147483647+a/-8+a/16",
         "7 f=a-(a/-16)*-16+a/3", "8 g=a/10", "9 h=a-(a/10)*10", "10 next i"},
    };
    for (const std::vector<std::string>& program : programs) {
        test::TestCore core(ConsoleRules(), true);
        ASSERT_NE(core.core.Native, nullptr);
        core.core.StepBudget = 200000;
        core.Program(program);
        QuietHost host;
        for (int run = 0; run < 2; ++run) RunProgram(core.core, host);
        EXPECT_GT(NativeCodeFigures(*core.core.Native).Regions, 0U) << program[0];
    }
    const int made = ModulesMade();
    const int invalid = StopWatchingModules();
    EXPECT_GT(made, 0);
    EXPECT_EQ(invalid, 0) << "of " << made << " modules";
}

}  // namespace
}  // namespace marigold
