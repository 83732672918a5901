// Soak: many stores, replacements and deletions at random line numbers,
// repeated saves and loads, and runs of deep gosub and long for loops. The
// store must match a simple model at every check, and the heap account must
// follow the model and come back to zero.
//
// MARIGOLD_SOAK_OPERATIONS sets the number of line operations (a million for
// the full run); the default is a reduced size that runs in seconds.
#include <gtest/gtest.h>

#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <map>
#include <random>
#include <string>

#include "ProcessRunner.h"
#include "ProgramFiles.h"
#include "RunLoop.h"
#include "TestCore.h"

namespace marigold::test {
namespace {

long Operations() {
    const char* setting = std::getenv("MARIGOLD_SOAK_OPERATIONS");
    return setting != nullptr ? std::atol(setting) : 20000;
}

long ResidentKilobytes() {
    std::ifstream statm("/proc/self/statm");
    long pages = 0;
    long resident = 0;
    statm >> pages >> resident;
    return resident * (sysconf(_SC_PAGESIZE) / 1024);
}

std::string ModelListing(const std::map<int, std::string>& model) {
    std::string out;
    for (const auto& [number, text] : model) out += std::to_string(number) + " " + text + "\n";
    return out;
}

long ModelBytes(const std::map<int, std::string>& model) {
    long bytes = 0;
    for (const auto& entry : model) bytes += static_cast<long>(entry.second.size()) + 1;
    return bytes;
}

// Gosub 998 deep, then a for loop of `loops` turns; prints the depth and the
// wrapped sum 1 + 2 + ... + loops.
std::vector<std::string> DeepProgram(long loops) {
    return {"10 d=0",
            "20 gosub 100",
            "30 print d",
            "40 s=0",
            "50 for i=1 to " + std::to_string(loops),
            "60 s=s+i",
            "70 next i",
            "80 print s",
            "90 end",
            "100 d=d+1",
            "110 if d=998 then 130",
            "120 gosub 100",
            "130 return"};
}

TEST(Soak, StoreReplaceDeleteSaveLoadAndRun) {
    const long operations = Operations();
    const long checkEvery = std::max(1L, operations / 50);
    const long roundTripEvery = std::max(1L, operations / 10);
    const long loops = operations >= 1000000 ? 1000000 : 20000;
    ScratchDir dir;
    const std::string file = (dir / "soak.bas").string();

    CountingHeap::Reset();
    {
        TestCore t(CountingHeap::Rules());
        std::map<int, std::string> model;
        std::mt19937 random(20261213);
        std::uniform_int_distribution<int> lineNumber(0, LastLine);
        std::uniform_int_distribution<int> length(0, 60);
        std::uniform_int_distribution<int> character(0x20, 0x7e);
        std::uniform_int_distribution<int> action(0, 9);
        long residentAtStart = 0;

        for (long op = 1; op <= operations; ++op) {
            const int number = lineNumber(random);
            if (action(random) < 7) {
                std::string text(static_cast<std::size_t>(length(random)), ' ');
                for (char& c : text) c = static_cast<char>(character(random));
                t.Store(std::to_string(number) + " " + text);
                model[number] = text;
            } else {
                t.Store(std::to_string(number));
                model.erase(number);
            }

            if (op % checkEvery == 0) {
                ASSERT_EQ(t.Listing(), ModelListing(model)) << "after operation " << op;
                ASSERT_EQ(CountingHeap::liveBlocks, static_cast<long>(model.size()));
                ASSERT_EQ(CountingHeap::liveBytes, ModelBytes(model));
                CountingHeap::events.clear();
                if (residentAtStart == 0 && op >= operations / 4) residentAtStart = ResidentKilobytes();
            }

            if (op % roundTripEvery == 0) {
                // Save, run another program in the emptied store, load back.
                console::SaveProgramFile(t.core, file, stderr);
                ClearProgram(t.core);
                ASSERT_EQ(CountingHeap::liveBlocks, 0);
                t.Program(DeepProgram(loops));
                const long heapBeforeRun = CountingHeap::liveBytes;
                CallLogHost host;
                ASSERT_EQ(RunProgram(t.core, host), RunEnd::Ended);
                uint32_t sum = 0;
                for (long i = 1; i <= loops; ++i) sum += static_cast<uint32_t>(i);
                EXPECT_EQ(host.Output(), (std::vector<std::string>{"998", std::to_string(static_cast<int32_t>(sum))}));
                EXPECT_EQ(CountingHeap::liveBytes, heapBeforeRun) << "a run allocates nothing";
                ClearProgram(t.core);
                console::LoadProgramFile(t.core, file, stderr);
                ASSERT_EQ(t.Listing(), ModelListing(model)) << "after the round trip at operation " << op;
                ASSERT_EQ(CountingHeap::liveBytes, ModelBytes(model));
            }
        }
        ClearProgram(t.core);
        EXPECT_EQ(CountingHeap::liveBlocks, 0);
        EXPECT_EQ(CountingHeap::liveBytes, 0);
#if !defined(__SANITIZE_ADDRESS__)
        // The process itself stays flat too (sanitizer builds keep freed
        // memory in quarantine, so only the ordinary build can tell).
        const long growth = ResidentKilobytes() - residentAtStart;
        EXPECT_LT(growth, 16 * 1024) << "resident memory grew by " << growth << " kB";
#endif
    }
    EXPECT_EQ(CountingHeap::liveBlocks, 0);
}

}  // namespace
}  // namespace marigold::test
