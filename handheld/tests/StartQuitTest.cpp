// Ten thousand starts and quits of the application (two thousand under the
// sanitizers) on ten devices in turn, with the library loaded the way rimsim
// loads it (the PE deliverable and the ELF twin). Quitting ends the task from
// inside the application's code without unwinding; nothing may be left
// behind: no thread, no mapping, no heap block of the device, no memory of the
// host.
#include <gtest/gtest.h>
#include <malloc.h>

#include <filesystem>
#include <fstream>
#include <string>

#include "Device.h"
#include "Loader.h"
#include "TestFiles.h"

namespace {

namespace fs = std::filesystem;

// A line of /proc/self/status as a number ("Threads:"), or -1.
long StatusValue(const std::string& key) {
    std::ifstream in("/proc/self/status");
    for (std::string line; std::getline(in, line);) {
        if (line.rfind(key, 0) == 0) return std::stol(line.substr(key.size()));
    }
    return -1;
}

long Mappings() {
    std::ifstream in("/proc/self/maps");
    long count = 0;
    for (std::string line; std::getline(in, line);) ++count;
    return count;
}

// Starts the registered application, quits it with `keys` and waits for its end.
rimsim::TaskEnd StartAndQuit(rimsim::Device& device, const std::vector<int32_t>& keys) {
    if (!device.StartApplication(0)) return rimsim::TaskEnd::Running;
    for (const int32_t key : keys) device.PostKey(key);
    for (;;) {
        const uint64_t seen = device.ChangeCount();
        const rimsim::TaskEnd end = device.ReapApplication();
        if (end != rimsim::TaskEnd::Running) return end;
        device.WaitForChange(seen, 1000);
    }
}

// Ten devices of a thousand rounds each; under the sanitizers, whose checks
// of every round make them slow, two hundred each.
#if MARIGOLD_SANITIZED
constexpr int RoundsPerDevice = 200;
#else
constexpr int RoundsPerDevice = 1000;
#endif

class StartQuit : public ::testing::TestWithParam<const char*> {
protected:
    // A device that lives for `rounds` starts and quits of the library (the
    // device keeps its event log, two lines a start, until it goes).
    void Rounds(const rimsim::LoadedApplication& loaded, int rounds) {
        rimsim::DeviceOptions options;
        options.StoreFolder = store;
        options.VirtualClock = true;
        rimsim::Device device(options);
        ASSERT_EQ(device.RunEntry(loaded.Header->Entry), rimsim::TaskEnd::Terminated);
        const std::vector<int32_t> quitByCommand{'q', 13}, quitByEscape{27};
        for (int i = 0; i < rounds; ++i) {
            ASSERT_EQ(StartAndQuit(device, i % 2 == 0 ? quitByCommand : quitByEscape), rimsim::TaskEnd::Terminated)
                << i;
            ASSERT_EQ(device.Heap().LiveBlocks, 0U) << i;
        }
        EXPECT_EQ(device.Heap().Allocations, static_cast<uint64_t>(rounds) * 6);
        EXPECT_EQ(device.Heap().Frees, device.Heap().Allocations);
        device.Shutdown();
    }

    const marigold::test::ScratchDir scratch{"marigold-start-quit"};
    const fs::path store = scratch.Path();
};

TEST_P(StartQuit, ManyStartsAndQuitsLeaveNothingBehind) {
#if !MARIGOLD_SANITIZED
    // One arena, so that the main arena's account covers the tasks' threads too.
    mallopt(M_ARENA_MAX, 1);
#endif
    fs::create_directories(store);
    rimsim::LoadedApplication loaded;
    std::string error;
    ASSERT_TRUE(rimsim::LoadApplication(GetParam(), &loaded, &error)) << error;

    // A first round, so that what the host keeps for reuse (the thread stack
    // cache, the streams' buffers) is in place.
    Rounds(loaded, 100);
    const long threads = StatusValue("Threads:");
    const long mappings = Mappings();
    const std::size_t inUse = mallinfo2().uordblks;
    for (int device = 0; device < 10; ++device) Rounds(loaded, RoundsPerDevice);
    EXPECT_EQ(StatusValue("Threads:"), threads);
#if !MARIGOLD_SANITIZED
    EXPECT_EQ(Mappings(), mappings);
    // A leak of even two bytes a round would show.
    const std::size_t after = mallinfo2().uordblks;
    EXPECT_LT(after - std::min(inUse, after), 16384U);
#else
    // The sanitizers' allocator maps new regions while freed blocks wait in
    // its quarantine, and its blocks are not in this account: LeakSanitizer
    // checks the memory at the end instead.
    (void)mappings;
    (void)inUse;
#endif
}

INSTANTIATE_TEST_SUITE_P(Libraries, StartQuit, ::testing::Values(MARIGOLD40_PE_PATH, MARIGOLD40_ELF_PATH),
                         [](const ::testing::TestParamInfo<const char*>& parameter) {
                             return parameter.index == 0 ? std::string("Pe") : std::string("ElfTwin");
                         });

}  // namespace
