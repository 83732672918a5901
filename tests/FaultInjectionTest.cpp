// Fault injection on the console: a heap that refuses the n-th allocation,
// for every n along a session, and files that cannot be written or read.
#include <gtest/gtest.h>

#include <cerrno>
#include <cstring>
#include <map>
#include <string>
#include <vector>

#include "InProcessSession.h"
#include "ProcessRunner.h"
#include "TestCore.h"
#include "UnwritableFolder.h"

namespace marigold::test {
namespace {

const std::string Banner = "\nMarigold v1.0\n\n";
const std::string R = "Ready\n";

// What the console does with the lines of FailingSession, allocation by
// allocation: the store, files, output and messages, given the index of the
// allocation that fails.
class SessionModel {
public:
    explicit SessionModel(long failAt) : failAt_(failAt) {}

    void Feed(const std::vector<std::string>& lines) {
        out += Banner;
        for (const std::string& line : lines) {
            out += R;
            if (line == "quit") return;
            Command(line);
        }
        out += R;
    }

    std::string out;
    std::string err;
    long allocations = 0;

private:
    void Command(const std::string& line) {
        if (line == "list") {
            for (const auto& [number, text] : store_) out += std::to_string(number) + " " + text + "\n";
        } else if (line == "run") {
            ReservePool();
            for (const auto& [number, text] : store_) {
                if (number != 0 && text.rfind("print ", 0) == 0) out += text.substr(6) + "\n";
            }
        } else if (line == "new") {
            store_.clear();
            poolCapacity_ = 0;  // new returns the pool too
        } else if (line.rfind("save ", 0) == 0) {
            auto& file = files_[line.substr(5)];
            file.clear();
            for (const auto& [number, text] : store_) file.push_back(std::to_string(number) + " " + text);
        } else if (line.rfind("load ", 0) == 0) {
            const std::string name = line.substr(5);
            for (const std::string& fileLine : files_[name]) Store(fileLine, name + ": ");
        } else {
            Store(line, "");
        }
    }

    void Store(const std::string& line, const std::string& source) {
        const int number = std::stoi(line);
        store_.erase(number);
        const std::size_t blank = line.find(' ');
        if (blank == std::string::npos) return;
        if (allocations++ == failAt_) {
            err += "marigold: " + source + "out of memory: line " + std::to_string(number) + " not stored\n";
            return;
        }
        store_[number] = line.substr(blank + 1);
    }

    // Every run of the session follows a change of the store, so it rebuilds
    // the run cache, whose pool of compiled code grows to two instructions per
    // character of each stored text and two more (the sentinel "e" included).
    // A pool that cannot grow changes nothing visible: code that does not fit
    // is evaluated over its text.
    void ReservePool() {
        std::size_t needed = 2 * (1 + 1);
        for (const auto& [number, text] : store_) needed += 2 * (text.size() + 1);
        if (needed <= poolCapacity_) return;
        if (allocations++ == failAt_) return;
        poolCapacity_ = needed;
    }

    long failAt_;
    std::size_t poolCapacity_ = 0;
    std::map<int, std::string> store_;
    std::map<std::string, std::vector<std::string>> files_;
};

// Typed lines, replacements and deletions, list, run, save, new, load over
// a program and a load that replaces every line.
std::vector<std::string> FailingSession(const std::string& file) {
    return {"10 print 1",   "20 print 2",   "30 rem x",     "20 print 22",  "40 print 4", "30",          "list",
            "save " + file, "run",          "new",          "load " + file, "50 print 5", "10 print 11", "list",
            "run",          "save " + file, "load " + file, "list",         "quit"};
}

std::string Joined(const std::vector<std::string>& lines) {
    std::string text;
    for (const auto& line : lines) text += line + "\n";
    return text;
}

TEST(AllocationFailure, EveryAllocationOfASessionMayFail) {
    ScratchDir dir;
    const auto lines = FailingSession((dir / "prog.bas").string());
    console::SessionOptions options;
    options.Rules = CountingHeap::Rules();

    CountingHeap::Reset();
    SessionModel clean(-1);
    clean.Feed(lines);
    const SessionResult cleanRun = RunSessionInProcess(Joined(lines), options);
    ASSERT_EQ(cleanRun.out, clean.out);
    ASSERT_EQ(CountingHeap::allocations, clean.allocations);
    ASSERT_GT(clean.allocations, 10);

    for (long n = 0; n < clean.allocations; ++n) {
        SCOPED_TRACE("allocation " + std::to_string(n) + " fails");
        std::filesystem::remove(dir / "prog.bas");
        CountingHeap::Reset();
        CountingHeap::failAt = n;
        SessionModel model(n);
        model.Feed(lines);
        const SessionResult result = RunSessionInProcess(Joined(lines), options);
        // The failed line is missing, and said to be; every other line is whole.
        EXPECT_EQ(result.out, model.out);
        EXPECT_EQ(result.err, model.err);
        EXPECT_EQ(result.status, 0);
        // Quit freed every line that was stored.
        EXPECT_EQ(CountingHeap::liveBlocks, 0);
        EXPECT_EQ(CountingHeap::liveBytes, 0);
    }
}

// A replacement whose allocation fails leaves the slot empty: the old text is
// released first, and nothing refers to it afterwards.
TEST(AllocationFailure, AFailedReplacementLeavesTheSlotEmpty) {
    CountingHeap::Reset();
    {
        TestCore t(CountingHeap::Rules());
        t.Program({"10 print 1", "20 print 2"});
        CountingHeap::failAt = CountingHeap::allocations;
        t.Store("10 print 111");
        EXPECT_EQ(t.Text(10), "<empty>");
        EXPECT_EQ(t.Listing(), "20 print 2\n");
        EXPECT_EQ(CountingHeap::liveBlocks, 1);
        // The next allocation succeeds again.
        t.Store("10 print 3");
        EXPECT_EQ(t.Listing(), "10 print 3\n20 print 2\n");
    }
    EXPECT_EQ(CountingHeap::liveBlocks, 0);
}

const std::string Program = "10 print 1\n20 print 2\n";

// Runs the program, the command and a listing; the listing must show the
// program as it was, and the messages are returned.
std::string CommandKeepsTheProgram(const std::string& command) {
    const SessionResult result = RunSessionInProcess(Program + command + "\nlist\n");
    EXPECT_EQ(result.out, Banner + R + R + R + R + Program + R) << command;
    EXPECT_EQ(result.status, 0);
    return result.err;
}

TEST(FileFaults, SaveIntoAFolderThatCannotBeWritten) {
    ScratchDir dir;
    const auto folder = dir / "locked";
    std::filesystem::create_directory(folder);
    WriteWholeFile(folder / "keep.bas", "1 previous\n");
    {
        const UnwritableFolder locked(folder);
        if (!locked.Done()) GTEST_SKIP() << "running as root on a file system without the immutable flag";
        const std::string how = locked.Immutable() ? "Operation not permitted" : "Permission denied";
        for (const char* name : {"keep.bas", "new.bas"}) {
            const std::string path = (folder / name).string();
            EXPECT_EQ(CommandKeepsTheProgram("save " + path),
                      "marigold: " + path + ": cannot create a temporary file beside it: " + how + "\n");
        }
    }
    EXPECT_EQ(ReadWholeFile(folder / "keep.bas"), "1 previous\n");
    EXPECT_FALSE(std::filesystem::exists(folder / "new.bas"));
    EXPECT_EQ(std::distance(std::filesystem::directory_iterator(folder), std::filesystem::directory_iterator()), 1);
}

// The folder a file was in (here the working folder) is removed meanwhile.
TEST(FileFaults, SaveAndLoadAfterTheFolderDisappeared) {
    ScratchDir dir;
    const auto folder = dir / "gone";
    std::filesystem::create_directory(folder);
    WriteWholeFile(folder / "prog.bas", "1 old\n");
    const auto previous = std::filesystem::current_path();
    std::filesystem::current_path(folder);
    std::filesystem::remove_all(folder);
    const std::string saveErr = CommandKeepsTheProgram("save prog.bas");
    const std::string loadErr = CommandKeepsTheProgram("load prog.bas");
    std::filesystem::current_path(previous);
    EXPECT_EQ(saveErr, "marigold: prog.bas: cannot create a temporary file beside it: No such file or directory\n");
    EXPECT_EQ(loadErr, "marigold: prog.bas: cannot open: No such file or directory\n");
}

TEST(FileFaults, LoadOfWhatCannotBeReadChangesNothing) {
    struct Case {
        std::string command;
        std::string message;
    };
    const Case cases[] = {
        // Opens, but every read fails.
        {"load /proc/self/mem", "marigold: /proc/self/mem: cannot read: Input/output error\n"},
        // A device, which may never end: refused without reading it.
        {"load /dev/zero", "marigold: /dev/zero: not a regular file, not loaded\n"},
    };
    for (const auto& c : cases) EXPECT_EQ(CommandKeepsTheProgram(c.command), c.message);
}

TEST(FileFaults, LoadOfAFileThatEndsInsideALine) {
    ScratchDir dir;
    const std::string path = (dir / "cut.bas").string();
    WriteWholeFile(path, "10 print 5\n30 print 3");
    const SessionResult result = RunSessionInProcess(Program + "load " + path + "\nlist\n");
    EXPECT_EQ(result.out, Banner + R + R + R + R + "10 print 5\n20 print 2\n30 print 3\n" + R);
    EXPECT_EQ(result.err, "marigold: " + path + ":2: the file ends inside this line; it is loaded as it stands\n");
}

// What save does not replace: a read-only file, and a link to a file that
// does not exist (the link stays, and no file appears where it points).
TEST(FileFaults, SaveRefusesAReadOnlyFileAndALinkToNothing) {
    namespace fs = std::filesystem;
    ScratchDir dir;
    const auto readOnly = dir / "ro.bas";
    WriteWholeFile(readOnly, "1 previous\n");
    fs::permissions(readOnly, fs::perms::owner_read | fs::perms::group_read | fs::perms::others_read);
    const auto link = dir / "link.bas";
    fs::create_symlink("missing.bas", link);
    const struct {
        std::string path;
        std::string message;
    } cases[] = {
        {readOnly.string(), "read-only, not saved"},
        {link.string(), "a link to a file that does not exist, not saved"},
    };
    for (const auto& c : cases) {
        EXPECT_EQ(CommandKeepsTheProgram("save " + c.path), "marigold: " + c.path + ": " + c.message + "\n");
    }
    EXPECT_EQ(ReadWholeFile(readOnly), "1 previous\n");
    EXPECT_TRUE(fs::is_symlink(link));
    EXPECT_FALSE(fs::exists(dir / "missing.bas"));
    EXPECT_EQ(std::distance(fs::directory_iterator(dir.Path()), fs::directory_iterator()), 2) << "a file was left";
}

// Line ends load does not take are said so once, without contradiction.
TEST(FileFaults, LoadNoticesForLinesItCannotTakeAsTheyAre) {
    const struct {
        const char* name;
        std::string file;
        std::string loaded;                // the listing after Program
        std::vector<std::string> notices;  // after "marigold: FILE"
    } cases[] = {
        {"CRs without line feeds: one line",
         "30 a\r40 b\r",
         "30 a\r40 b\r\n",
         {": the file has CRs but no line feeds; a CR alone does not end a line",
          ":1: the file ends inside this line; it is loaded as it stands"}},
        {"CRs without line feeds: one line, too long",
         "30 " + std::string(600, 'a') + "\r40 " + std::string(600, 'b') + "\r",
         "",
         {": the file has CRs but no line feeds; a CR alone does not end a line",
          ":1: line longer than 997 characters left out"}},
        {"a last line too long, without its line feed: left out, and only that said",
         "30 a\n40 " + std::string(995, 'x'),
         "30 a\n",
         {":2: line longer than 997 characters left out"}},
    };
    for (const auto& c : cases) {
        ScratchDir dir;
        const std::string path = (dir / "file.bas").string();
        WriteWholeFile(path, c.file);
        const SessionResult result = RunSessionInProcess(Program + "load " + path + "\nlist\n");
        EXPECT_EQ(result.out, Banner + R + R + R + R + Program + c.loaded + R) << c.name;
        std::string notices;
        for (const std::string& notice : c.notices) notices += "marigold: " + path + notice + "\n";
        EXPECT_EQ(result.err, notices) << c.name;
    }
}

}  // namespace
}  // namespace marigold::test
