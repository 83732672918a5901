// Fault injection on the handheld, with the application's thread on the
// platform stand-in in this process: the heap refuses the n-th allocation,
// for every n along a session; the store folder cannot be written, or the
// device's store refuses every change; file names that would leave the store
// folder.
#include <gtest/gtest.h>

#include <cstdlib>
#include <filesystem>
#include <map>
#include <string>
#include <vector>

#include "Device.h"
#include "TestFiles.h"
#include "UnwritableFolder.h"

extern "C" void ApplicationEntry(void);

namespace marigold::handheld::test {
namespace {

namespace fs = std::filesystem;

using marigold::test::ReadWholeFile;
using marigold::test::ScratchDir;
using marigold::test::UnwritableFolder;
using marigold::test::WriteWholeFile;

struct Outcome {
    rimsim::TaskEnd End = rimsim::TaskEnd::Running;
    rimsim::HeapAccount Heap;
    std::string Screen;
    std::vector<std::string> Events;
};

// How the device is made beyond its store folder.
struct Faults {
    uint64_t RefuseAllocation = 0;
    bool StoreRefusesChanges = false;
};

// Starts Marigold40 on a fresh device and types `keys` (a line feed is
// Enter), one key whenever the application waits; then waits for its end.
Outcome RunApplication(const fs::path& store, const std::string& keys, Faults faults = {}) {
    rimsim::DeviceOptions options;
    options.StoreFolder = store;
    options.VirtualClock = true;
    options.StepBudget = 2000000;
    options.RefuseAllocation = faults.RefuseAllocation;
    options.StoreRefusesChanges = faults.StoreRefusesChanges;
    rimsim::Device device(options);
    Outcome outcome;
    if (device.RunEntry(ApplicationEntry) != rimsim::TaskEnd::Terminated || !device.StartApplication(0)) return outcome;
    std::size_t next = 0;
    for (;;) {
        const uint64_t seen = device.ChangeCount();
        outcome.End = device.ReapApplication();
        if (outcome.End != rimsim::TaskEnd::Running) break;
        if (device.ApplicationIdle()) {
            if (next == keys.size()) break;  // waits for more: the test's keys did not quit
            device.PostKey(keys[next] == '\n' ? 13 : static_cast<unsigned char>(keys[next]));
            ++next;
            continue;
        }
        device.WaitForChange(seen, 1000);
    }
    outcome.Heap = device.Heap();
    outcome.Screen = device.VisibleText();
    device.Shutdown();
    outcome.Events = device.Events();
    return outcome;
}

// The session of the allocation test, and what it leaves in a.bas and b.bas
// when allocation `refuse` fails (the first six are the thread's own blocks).
const std::vector<std::string> TypedLines = {"10 print 1", "20 print 2", "10 print 11", "30 rem x", "30", "40 end"};

std::string Session() {
    std::string keys;
    for (const auto& line : TypedLines) keys += line + "\n";
    return keys + "save a.bas\nnew\nload a.bas\nsave b.bas\nq\n";
}

struct Files {
    std::string a;
    std::string b;
    uint64_t allocations = 6;
};

Files Expected(uint64_t refuse) {
    Files files;
    std::map<int, std::string> store;
    auto storeLine = [&](const std::string& line) {
        const int number = std::stoi(line);
        store.erase(number);
        const std::size_t blank = line.find(' ');
        if (blank == std::string::npos) return;
        if (++files.allocations == refuse) return;
        store[number] = line.substr(blank + 1);
    };
    auto save = [&] {
        std::string text;
        for (const auto& [number, line] : store) text += std::to_string(number) + " " + line + "\n";
        return text;
    };
    for (const auto& line : TypedLines) storeLine(line);
    files.a = save();
    const std::map<int, std::string> saved = store;
    store.clear();
    for (const auto& [number, line] : saved) storeLine(std::to_string(number) + " " + line);
    files.b = save();
    return files;
}

TEST(HandheldFaults, EveryAllocationOfASessionMayFail) {
    const Files clean = Expected(0);
    {
        const ScratchDir folder("marigold-faults");
        const Outcome outcome = RunApplication(folder.Path() / "store", Session());
        ASSERT_EQ(outcome.End, rimsim::TaskEnd::Terminated);
        ASSERT_EQ(outcome.Heap.Allocations, clean.allocations);
        ASSERT_EQ(ReadWholeFile(folder.Path() / "store" / "b.bas"), clean.b);
    }
    for (uint64_t refuse = 1; refuse <= clean.allocations; ++refuse) {
        SCOPED_TRACE("allocation " + std::to_string(refuse) + " refused");
        const ScratchDir folder("marigold-faults");
        const fs::path store = folder.Path() / "store";
        const Outcome outcome = RunApplication(store, Session(), Faults{refuse, false});
        // Whatever failed, the thread ended through its own quit path and
        // freed every block it had, and nothing twice.
        EXPECT_EQ(outcome.End, rimsim::TaskEnd::Terminated);
        EXPECT_EQ(outcome.Heap.LiveBlocks, 0u);
        EXPECT_EQ(outcome.Heap.RefusedFrees, 0u);
        if (refuse <= 6) {
            // Without its own six blocks the application ends at once, quietly.
            EXPECT_FALSE(fs::exists(store / "a.bas"));
        } else {
            // The refused line is missing; every other line is whole.
            const Files expected = Expected(refuse);
            EXPECT_EQ(ReadWholeFile(store / "a.bas"), expected.a);
            EXPECT_EQ(ReadWholeFile(store / "b.bas"), expected.b);
        }
    }
}

// Saves over a file, saves a new one, deletes one and lists the program, on a
// store whose folder holds keep.bas and that cannot be changed.
const std::string UnchangeableStoreSession = "10 print 1\nsave keep.bas\nsave new.bas\ndelete keep.bas\nlist\nq\n";

void ExpectUnchangedStore(const Outcome& outcome, const fs::path& store) {
    EXPECT_EQ(outcome.End, rimsim::TaskEnd::Terminated);
    EXPECT_EQ(outcome.Heap.LiveBlocks, 0u);
    EXPECT_EQ(ReadWholeFile(store / "keep.bas"), "1 previous\n");
    EXPECT_FALSE(fs::exists(store / "new.bas"));
    // No "OK" for the delete that could not be done; the program is intact.
    EXPECT_EQ(outcome.Screen.find("OK"), std::string::npos) << outcome.Screen;
    EXPECT_NE(outcome.Screen.find(" 10 print 1"), std::string::npos) << outcome.Screen;
    // The application shows nothing of the failed saves; the device tells the person.
    std::vector<std::string> failures;
    for (const std::string& event : outcome.Events) {
        if (event.find(" save-failed ") != std::string::npos) failures.push_back(event.substr(event.find(' ') + 1));
    }
    EXPECT_EQ(failures, (std::vector<std::string>{"save-failed \"keep.bas\" store not writable",
                                                  "save-failed \"new.bas\" store not writable"}));
}

// The store folder for that session.
fs::path StoreWithKeep(const ScratchDir& folder) {
    fs::path store = folder.Path() / "store";
    fs::create_directories(store);
    WriteWholeFile(store / "keep.bas", "1 previous\n");
    return store;
}

TEST(HandheldFaults, AStoreFolderThatCannotBeWritten) {
    const ScratchDir folder("marigold-faults");
    const fs::path store = StoreWithKeep(folder);
    Outcome outcome;
    {
        UnwritableFolder locked(store);
        if (!locked.Done()) GTEST_SKIP() << "running as root on a file system without the immutable flag";
        outcome = RunApplication(store, UnchangeableStoreSession);
    }
    ExpectUnchangedStore(outcome, store);
}

TEST(HandheldFaults, AStoreThatRefusesEveryChange) {
    const ScratchDir folder("marigold-faults");
    const fs::path store = StoreWithKeep(folder);
    ExpectUnchangedStore(RunApplication(store, UnchangeableStoreSession, Faults{0, true}), store);
}

TEST(HandheldFaults, NamesThatWouldLeaveTheStoreFolderAreRefused) {
    const ScratchDir folder("marigold-faults");
    const fs::path store = folder.Path() / "store";
    fs::create_directories(store);
    WriteWholeFile(folder.Path() / "outside.bas", "1 outside\n");
    const std::string absolute = (folder.Path() / "outside.bas").string();
    for (const std::string& name : {std::string("../outside.bas"), absolute, std::string(".."), std::string("."),
                                    std::string("sub/x.bas"), std::string("")}) {
        SCOPED_TRACE("name \"" + name + "\"");
        const Outcome outcome =
            RunApplication(store, "10 print 1\nsave " + name + "\nload " + name + "\ndelete " + name + "\nlist\nq\n");
        EXPECT_EQ(outcome.End, rimsim::TaskEnd::Terminated);
        EXPECT_EQ(outcome.Heap.LiveBlocks, 0u);
        // Nothing was loaded from outside, deleted there, or written anywhere.
        EXPECT_EQ(outcome.Screen.find("OK"), std::string::npos) << outcome.Screen;
        EXPECT_EQ(outcome.Screen.find(" 1 outside"), std::string::npos) << outcome.Screen;
        EXPECT_NE(outcome.Screen.find(" 10 print 1"), std::string::npos) << outcome.Screen;
        EXPECT_EQ(ReadWholeFile(folder.Path() / "outside.bas"), "1 outside\n");
        EXPECT_TRUE(fs::is_empty(store));
        EXPECT_EQ(std::distance(fs::directory_iterator(folder.Path()), fs::directory_iterator()), 2);
    }
}

}  // namespace
}  // namespace marigold::handheld::test
