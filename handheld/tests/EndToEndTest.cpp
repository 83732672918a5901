// Marigold40 on the simulator, driven headless by key scripts as a user would
// drive it: what the screen shows, what the device did, which calls were made.
#include <gtest/gtest.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <csignal>
#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <string>
#include <vector>

#include "SimulatorRun.h"
#include "TestFiles.h"

namespace marigold::handheld::test {
namespace {

using Rows = std::vector<std::string>;

using marigold::test::ReadWholeFile;
using marigold::test::WriteWholeFile;

// The calls made between two calls of the application thread (exclusive),
// from the last occurrence of `from` (a command's final redraw).
Rows CallsBetween(const Rows& calls, const std::string& from, const std::string& to) {
    // Searching from the back finds the last `from`, and base() of a reverse iterator points one
    // past its element. For example, with calls {F, A, F, B, T, C} the result is {B}. If `to`
    // never follows, the result runs to the end; if `from` never occurs, the result is empty.
    const auto last = std::find(calls.rbegin(), calls.rend(), from);
    if (last == calls.rend()) return {};
    const auto begin = last.base();  // just after `from`
    const auto end = std::find(begin, calls.end(), to);
    return {begin, end};
}

class EndToEnd : public ::testing::Test {
protected:
    SimulatorRun Run(const std::string& keys, const std::vector<std::string>& extra = {}) {
        // Every run must exit with 0, but the result is returned either way so the test's own
        // checks still report.
        SimulatorRun run = RunSimulator(keys, store, extra);
        EXPECT_EQ(run.Status, 0) << run.Report;
        return run;
    }
    // Each test gets a store named after the test.
    std::filesystem::path store = FreshStore(::testing::UnitTest::GetInstance()->current_test_info()->name());
};

TEST_F(EndToEnd, RegistersThenStartsWithTheBannerAndReady) {
    const SimulatorRun run = Run("");
    EXPECT_EQ(run.Text(), (Rows{"Marigold v1.0b", "40 column version", "", "Ready", "_"}));
    EXPECT_TRUE(
        run.HasEvent("register \"Marigold 40\" icon={01 00 10 00 10 00} {e0 07 10 08 c8 17 8c 21 0c 2e 1e 5f "
                     "3e 40 7e e0 fe ff b6 7f de 60 6c 2d ac 36 28 18 f0 0f e0 07} 0 40 3000"));
    EXPECT_TRUE(run.HasEvent("setpid \"Marigold 40\" 1 0"));

    Rows entry;
    for (const std::string& line : run.Trace) {
        // Keeps only the entry lines, each cut down to its call name before the argument list.
        if (line.rfind("entry ", 0) == 0) entry.push_back(line.substr(0, line.find('(')));
    }
    EXPECT_EQ(entry, (Rows{"entry RimTaskYield", "entry ribbon#30", "entry RimTerminateThread"}));

    const Rows calls = run.AppCalls();
    // The first twelve application calls are the start-up, each with any " = result" part cut off.
    ASSERT_GE(calls.size(), 12U);
    Rows startUp;
    for (std::size_t i = 0; i < 12; ++i) startUp.push_back(calls[i].substr(0, calls[i].find(" = ")));
    EXPECT_EQ(startUp[0].rfind("RimSetPID(", 0), 0U);
    EXPECT_EQ(startUp[1], "LcdGetConfig({00 00 00 00 00 00 a0 00})");
    // The last allocation grows with pointer size: 10000 pointers make 80000 bytes on a 64-bit
    // host.
    EXPECT_EQ(Rows(startUp.begin() + 2, startUp.begin() + 8),
              (Rows{"RimMalloc(3996)", "RimMalloc(1024)", "RimMalloc(1024)", "RimMalloc(1024)", "RimMalloc(999)",
                    "RimMalloc(" + std::to_string(10000 * sizeof(void*)) + ")"}));  // 40000 on the device
    EXPECT_EQ(startUp[8], "RimGetTicks()");
    // Only the leading bytes of the font are compared.
    EXPECT_EQ(startUp[9].rfind("LcdReplaceFont(2, {00 20 7f 06 06 04 ", 0), 0U);
    EXPECT_EQ(startUp[10], "LcdSetCurrentFont(2)");
    EXPECT_EQ(startUp[11], "LcdPutStringXY(0, 154, \"Marigold v1.0b\", -1, 0)");
}

// The banner as pixels, against a stored dump; MARIGOLD_UPDATE_GOLDENS=1 rewrites it.
TEST_F(EndToEnd, BannerPixelsMatchTheStoredDump) {
    const SimulatorRun run = Run("");
    std::string pixels;
    for (const std::string& row : run.Pixels) pixels += row + "\n";
    ASSERT_FALSE(pixels.empty());
    const std::filesystem::path golden = std::filesystem::path(GOLDEN_DIR) / "banner-pixels.txt";
    // Only the exact value "1" rewrites the dump, and the comparison then reads back the newly
    // written file.
    if (const char* update = std::getenv("MARIGOLD_UPDATE_GOLDENS"); update != nullptr && std::string(update) == "1") {
        WriteWholeFile(golden, pixels);
    }
    EXPECT_EQ(pixels, ReadWholeFile(golden)) << "rerun with MARIGOLD_UPDATE_GOLDENS=1 after a deliberate change";
}

TEST_F(EndToEnd, TypingAndBackspaceEditTheBottomRow) {
    // Backspace removes the last character. In the second case the two leading backspaces meet an
    // empty line and do nothing, "ab" then loses both letters, and "c" is left.
    EXPECT_EQ(Run("xyz\b").LastRows(2), (Rows{"Ready", "xy_"}));
    EXPECT_EQ(Run("\b\bab\b\bc").LastRows(2), (Rows{"Ready", "c_"}));
    // 130 keys on the command line: 127 characters are kept, Enter still works.
    Run("10 rem " + std::string(123, 'k') + "\nsave long.bas\n");
    // The 7 characters of "10 rem " plus 120 k's make up the 127 characters kept.
    EXPECT_EQ(ReadWholeFile(store / "long.bas"), "10 rem " + std::string(120, 'k') + "\n");
}

TEST_F(EndToEnd, EscapeQuitsWithTextOnTheLine) {
    // Escape with "hello" still on the line closes the application, with no heap blocks left
    // alive.
    const SimulatorRun run = Run("10 print 1\nhello{esc}");
    EXPECT_TRUE(run.HasEvent("closing"));
    EXPECT_TRUE(run.HasEvent("end terminated heap-live-blocks=0 heap-live-bytes=0"));
    EXPECT_NE(run.Report.find("heap-live-blocks=0 "), std::string::npos) << run.Report;
    ASSERT_FALSE(run.Text().empty());
    EXPECT_EQ(run.Text().front(), "HOME");                                     // back on the home screen
    EXPECT_EQ(run.CountCalls("LcdPutStringXY(0, 154, \"hello\", -1, 0)"), 1);  // drawn once, never moved up
}

TEST_F(EndToEnd, QuitFreesEverythingInOrderAndReturnsHome) {
    const SimulatorRun run = Run("10 print 1\n20 print 2\nquit\n");
    const Rows calls = run.AppCalls();
    // Everything from the first RimFree onward must be exactly these frees, then one ribbon call
    // and the thread's end, in this order.
    const auto firstFree =
        std::find_if(calls.begin(), calls.end(), [](const std::string& c) { return c.rfind("RimFree", 0) == 0; });
    ASSERT_NE(firstFree, calls.end());
    EXPECT_EQ(Rows(firstFree, calls.end()),
              (Rows{"RimFree(@7)", "RimFree(@8)", "RimFree(@1)", "RimFree(@2)", "RimFree(@3)", "RimFree(@4)",
                    "RimFree(@5)", "RimFree(@6)", "ribbon#26() = 0", "RimTerminateThread()"}));
    EXPECT_NE(run.Report.find("heap-live-blocks=0 "), std::string::npos) << run.Report;
    EXPECT_EQ(run.Text().front(), "HOME");
}

TEST_F(EndToEnd, EnterUppercaseAndOtherLettersStoreLines) {
    const SimulatorRun run = Run("10 print 1\nLIST 5\nm\nop 7\n\nlist\n");
    // Takes only the calls drawn between the final echo of "list" and the next "Ready".
    const Rows listed = CallsBetween(run.AppCalls(), "LcdPutStringXY(0, 154, \"list\", -1, 0)",
                                     "LcdPutStringXY(0, 154, \"Ready\", -1, 0)");
    Rows shown;
    for (const std::string& call : listed) {
        // A listed program line is drawn with a space before its number.
        if (call.rfind("LcdPutStringXY(0, 154, \" ", 0) == 0) shown.push_back(call);
    }
    // "LIST 5" stores "5" under 0, "op 7" then replaces it with "7"; the empty line deletes line 0.
    EXPECT_EQ(shown, (Rows{"LcdPutStringXY(0, 154, \" 10 print 1\\n\", -1, 0)"}));
}

TEST_F(EndToEnd, RunDrivesPrintInputKeySoundVibrateAndWait) {
    // After `run`, the script lines supply the input the program reads. The brace groups are
    // script directives rather than typed text.
    const SimulatorRun run =
        Run("10 input x\n20 print x\n30 key k\n40 print k\n50 sound 440\n60 vibrate 266\n70 vibrate -1\n"
            "80 wait 5\n90 print \"done\"\n100 input y\n110 print y\nrun\n12\n{msg 2 514 65}{key 0x141}1 + 2\n");
    EXPECT_EQ(run.LastRows(9), (Rows{"run", "12?", "12", "321", "done", "1 + 2?", "1", "Ready", "_"}));
    EXPECT_TRUE(run.HasEvent("beep 440 50 50 100"));
    EXPECT_TRUE(run.HasEvent("alert 1 {32 01 01 01 0a 01 02 02 00}"));
    EXPECT_TRUE(run.HasEvent("alert 1 {32 01 01 01 ff 01 02 02 00}"));
    EXPECT_EQ(run.CountCalls("RimSleep(5)"), 1);
    EXPECT_EQ(run.CountCalls("RimSpeakerBeep(440, 50, 50, 100)"), 1);
    // The "%d" conversion is written into a 64-byte buffer, and here it gives the three characters
    // "321".
    EXPECT_EQ(run.CountCalls("RimSprintf(*, 64, \"%d\", ...) = 3 \"321\""), 1);
    EXPECT_EQ(run.CountCalls("LcdPutStringXY(0, 154, \"12\\r\", -1, 0)"), 1);  // the Enter code ends the input line
}

TEST_F(EndToEnd, BeforeStatementRefreshesAndYieldsOncePerExecutedLine) {
    // Executed is the expected number of refreshes, one for each statement executed. An empty
    // program still gives one.
    const struct {
        const char* Program;
        long Executed;
    } cases[] = {
        {"10 rem hello\n20 'note\n30 end\n", 3},
        {"100 end\n", 1},
        {"", 1},
        {"10 for i=1 to 3\n20 next i\n", 5},
    };
    for (const auto& c : cases) {
        const SimulatorRun run = Run(std::string(c.Program) + "run\n");
        const Rows calls = run.AppCalls();
        EXPECT_EQ(run.CountCalls("LcdForceRefresh()"), c.Executed) << c.Program;
        // Each refresh must be followed directly by a yield and can never be the last call.
        for (std::size_t i = 0; i < calls.size(); ++i) {
            if (calls[i] == "LcdForceRefresh()") {
                ASSERT_LT(i + 1, calls.size());
                EXPECT_EQ(calls[i + 1], "RimTaskYield()") << c.Program;
            }
        }
    }
}

TEST_F(EndToEnd, LineNumbersAreReadInBaseZero) {
    const SimulatorRun run = Run("010 print 010\n0x1f rem\n08 rem\nlist\nrun\n");
    EXPECT_EQ(run.LastRows(9),
              (Rows{"list", " 0 rem?", " 8 print 010?", " 31 rem?", "Ready", "run", "10", "Ready", "_"}));
    EXPECT_EQ(run.CountCalls("LcdPutStringXY(0, 154, \" 8 print 010\\n\", -1, 0)"), 1);
    EXPECT_EQ(run.CountCalls("LcdPutStringXY(0, 154, \" 31 rem\\n\", -1, 0)"), 1);
    EXPECT_EQ(run.CountCalls("LcdPutStringXY(0, 154, \" 0 rem\\n\", -1, 0)"), 1);
    EXPECT_EQ(run.CountCalls("LcdPutStringXY(0, 154, \"10\", -1, 0)"), 1);  // the digits 010 convert in base 10
}

TEST_F(EndToEnd, ListShowsEachLineAndYieldsAfterIt) {
    // The lines are entered out of order, and the listing must show 10 before 20, each followed by
    // one yield.
    const SimulatorRun run = Run("20 goto 10\n10 print 5\nlist\n");
    const Rows between = CallsBetween(run.AppCalls(), "LcdPutStringXY(0, 154, \"list\", -1, 0)",
                                      "LcdPutStringXY(0, 154, \"Ready\", -1, 0)");
    Rows shown;
    for (const std::string& call : between) {
        // Keeps only drawing calls and yields, so the message polls in between play no part in the
        // order checked.
        if (call.rfind("LcdPutStringXY", 0) == 0 || call == "RimTaskYield()") shown.push_back(call);
    }
    EXPECT_EQ(shown, (Rows{"LcdPutStringXY(0, 154, \" 10 print 5\\n\", -1, 0)", "RimTaskYield()",
                           "LcdPutStringXY(0, 154, \" 20 goto 10\\n\", -1, 0)", "RimTaskYield()"}));
    // The number of polls that came back with no message during the listing is fixed exactly.
    EXPECT_EQ(std::count(between.begin(), between.end(), "RimPeekMessage() = 0"), 9999);
}

TEST_F(EndToEnd, AKeyStopsALongListingAndEscapeThereDoesNotQuit) {
    std::string keys;
    // Two hundred stored lines make the listing long enough for a key to arrive in the middle of
    // it.
    for (int line = 1; line <= 200; ++line) keys += std::to_string(line) + " rem\n";
    keys += "list\n{after 100}{esc}x";
    const SimulatorRun run = Run(keys);
    long listed = 0;
    for (const std::string& call : run.AppCalls()) {
        if (call.rfind("LcdPutStringXY(0, 154, \" ", 0) == 0) ++listed;
    }
    // Some lines but not all were listed, which shows the key stopped the listing; the Escape that
    // stopped it did not close the application.
    EXPECT_GT(listed, 0);
    EXPECT_LT(listed, 200);
    EXPECT_FALSE(run.HasEvent("closing"));
    EXPECT_EQ(run.LastRows(2), (Rows{"Ready", "x_"}));  // the application still takes commands
}

TEST_F(EndToEnd, SaveListFilesLoadMergeAndDelete) {
    // Save writes each line with a bare line feed, the leading blanks of a text kept.
    Run("10 print 5\n20  two\n30 \nsave prog.bas\n");
    EXPECT_EQ(ReadWholeFile(store / "prog.bas"), "10 print 5\n20  two\n30 \n");

    WriteWholeFile(store / "crlf.bas", "10 print 1\r\n40 pr\rint 4\r\n50 end");
    WriteWholeFile(store / "notes.txt", "not a program\n");
    const SimulatorRun files = Run("files\n");
    // Builds an expected row: the size right-aligned in five places, a blank, then the name. For
    // example, 11 bytes give "   11 p.bas".
    const auto sizeOf = [this](const char* name) {
        char row[64];
        std::snprintf(row, sizeof row, "%5d %s", static_cast<int>(std::filesystem::file_size(store / name)), name);
        return std::string(row);
    };
    // Only .bas files are listed, in name order.
    EXPECT_EQ(files.LastRows(5), (Rows{"files", sizeOf("crlf.bas"), sizeOf("prog.bas"), "Ready", "_"}));

    // Load merges: line 10 replaced, 30 kept, 40 added, 50 (no line feed) left out.
    const SimulatorRun merged = Run("10 old\n30 keep\nload crlf.bas\nlist\n");
    EXPECT_EQ(merged.CountCalls("LcdPutStringXY(0, 154, \" 10 print 1\\n\", -1, 0)"), 1);
    EXPECT_EQ(merged.CountCalls("LcdPutStringXY(0, 154, \" 30 keep\\n\", -1, 0)"), 1);
    // The lone carriage return inside "pr\rint" is dropped, so the line shows as "print 4".
    EXPECT_EQ(merged.CountCalls("LcdPutStringXY(0, 154, \" 40 print 4\\n\", -1, 0)"), 1);
    EXPECT_EQ(merged.CountCalls("LcdPutStringXY(0, 154, \" 50 end\\n\", -1, 0)"), 0);

    const SimulatorRun deleted = Run("delete prog.bas\ndelete prog.bas\n");
    // The first delete prints OK; the second finds no file and prints only Ready.
    EXPECT_EQ(deleted.LastRows(6), (Rows{"delete prog.bas", "OK", "Ready", "delete prog.bas", "Ready", "_"}));
    EXPECT_FALSE(std::filesystem::exists(store / "prog.bas"));
}

// More program files than the store has handle numbers: every `files` lists
// them all and leaves no handle held, so the saves after it are kept.
TEST_F(EndToEnd, SavesAfterFilesOverManyFilesAreKept) {
    constexpr int Count = 33000;
    for (int i = 0; i < Count; ++i) {
        char name[16];
        std::snprintf(name, sizeof name, "f%05d.bas", i);
        // Creates an empty file; the unnamed stream closes at the end of the statement.
        std::ofstream(store / name, std::ios::binary);
    }
    const SimulatorRun run = Run("10 print 1\nfiles\nsave p.bas\nfiles\nsave q.bas\nnew\nload p.bas\nlist\n");
    EXPECT_EQ(ReadWholeFile(store / "p.bas"), "10 print 1\n");
    EXPECT_EQ(ReadWholeFile(store / "q.bas"), "10 print 1\n");
    EXPECT_FALSE(run.HasEvent("save-failed")) << run.Report;
    long named = 0;
    for (const std::string& call : run.AppCalls()) named += call.rfind("DbName(", 0) == 0 ? 1 : 0;
    EXPECT_EQ(named, 2 * Count + 1);  // the second listing has p.bas too
    // p.bas holds "10 print 1\n", which is 11 bytes.
    EXPECT_EQ(run.CountCalls("LcdPutStringXY(0, 154, \"   11 p.bas\", -1, 0)"), 1);
    EXPECT_EQ(run.CountCalls("LcdPutStringXY(0, 154, \" 10 print 1\\n\", -1, 0)"), 1);  // after new and load
    EXPECT_EQ(run.LastRows(2), (Rows{"Ready", "_"}));
}

TEST_F(EndToEnd, SavedLongLinesLoadBackWhole) {
    // The text is 104 characters long, within the 127 that a typed line keeps.
    const std::string text = "rem " + std::string(100, 'w');
    Run("10 " + text + "\n20 end\nsave long.bas\n");
    EXPECT_EQ(ReadWholeFile(store / "long.bas"), "10 " + text + "\n20 end\n");
    const SimulatorRun run = Run("load long.bas\nsave copy.bas\n");
    // Saving the loaded lines again must give the same bytes as the first save.
    EXPECT_EQ(ReadWholeFile(store / "copy.bas"), ReadWholeFile(store / "long.bas"));
}

TEST_F(EndToEnd, FileCommandsWithoutAUsableNameChangeNothing) {
    WriteWholeFile(store / "keep.bas", "1 rem\n");
    // Each file command either has no name, names a missing file or names a path that leads out of
    // the store.
    const SimulatorRun run = Run("10 print 1\nload\nload missing.bas\nsave\nsave ../escape.bas\ndelete\nlist\n");
    EXPECT_EQ(run.CountCalls("LcdPutStringXY(0, 154, \" 10 print 1\\n\", -1, 0)"), 1);
    EXPECT_EQ(run.CountCalls("LcdPutStringXY(0, 154, \"OK\", -1, 0)"), 0);
    std::vector<std::string> names;
    for (const auto& entry : std::filesystem::directory_iterator(store))
        names.push_back(entry.path().filename().string());
    // The directory order is unspecified, but with a single file the comparison is exact.
    EXPECT_EQ(names, (Rows{"keep.bas"}));
    EXPECT_FALSE(std::filesystem::exists(store.parent_path() / "escape.bas"));
}

// A session that saves, loads, lists and runs: its trace holds every record
// the application hands the platform.
const std::string RecordedSession =
    "10 for i=1 to 200\n20 x=x+i\n30 next i\n40 print x\nsave d.bas\nnew\nload d.bas\nfiles\nlist\nrun\n";

TEST_F(EndToEnd, TheSameKeysGiveTheSameTraceByteForByte) {
    // The two traces are written next to the store rather than inside it.
    const std::filesystem::path first = store.parent_path() / "first-trace.txt";
    const std::filesystem::path second = store.parent_path() / "second-trace.txt";
    Run(RecordedSession, {"--trace", first.string()});
    // A fresh store, so the second run starts from the same files as the first.
    store = FreshStore(::testing::UnitTest::GetInstance()->current_test_info()->name());
    Run(RecordedSession, {"--trace", second.string()});
    const std::string trace = ReadWholeFile(first);
    EXPECT_EQ(trace, ReadWholeFile(second));
    // The records' addresses are named as other addresses are: where the
    // library or the heap lies does not show.
    EXPECT_NE(trace.find("2 entry ribbon#30(\"Marigold 40\", {01 00 10 00 10 00 *}, 0, 40, *, 3000) = 0\n"),
              std::string::npos);
    EXPECT_NE(trace.find(" app RimSetPID({* 01 00 00 00 00 00 00 00} \"Marigold 40\")\n"), std::string::npos);
    EXPECT_NE(trace.find(" app LcdReplaceFont(2, {00 20 7f 06 06 04 * *})\n"), std::string::npos);
}

// Processes that keep the processors busy while they live (each ends itself
// after a minute at the latest).
class BusyProcessors {
public:
    explicit BusyProcessors(int count) {
        for (int i = 0; i < count; ++i) {
            // Each child spins until it is killed. alarm(60) ends it through SIGALRM's default
            // action if the parent never does.
            const pid_t pid = fork();
            if (pid == 0) {
                alarm(60);
                // The empty asm with a memory clobber keeps the compiler from removing the endless
                // loop.
                for (;;) asm volatile("" ::: "memory");
            }
            // A failed fork (pid < 0) simply leaves one fewer busy process.
            if (pid > 0) children_.push_back(pid);
        }
    }
    ~BusyProcessors() {
        for (const pid_t pid : children_) {
            // SIGKILL followed by waitpid reaps each child, so none is left running.
            kill(pid, SIGKILL);
            waitpid(pid, nullptr, 0);
        }
    }
    // Copying is deleted so that each child is killed and reaped exactly once.
    BusyProcessors(const BusyProcessors&) = delete;
    BusyProcessors& operator=(const BusyProcessors&) = delete;

private:
    std::vector<pid_t> children_;
};

// The budget counts the application's calls and its own processor time, so a
// machine busy with other work ends a run at the same call.
TEST_F(EndToEnd, ABudgetGivesTheSameTraceOnABusyMachine) {
    if (std::getenv("RIMSIM_UNDER_TEST") != nullptr) {
        GTEST_SKIP() << "the WebAssembly build has no thread clocks: its silent time is the clock on the wall";
    }
    // The run without a budget serves as the reference.
    const SimulatorRun reference = Run(RecordedSession);
    // Every call traced, and the last one, waiting for a key when the script
    // is used up, which the trace writes only when it returns.
    const std::size_t calls = reference.AppCalls().size() + 1;
    ASSERT_GT(calls, 100U);
    // Three spinning children compete for the processors during all five budgeted runs.
    const BusyProcessors busy(3);
    for (int round = 0; round < 3; ++round) {
        store = FreshStore(::testing::UnitTest::GetInstance()->current_test_info()->name());
        // A budget of exactly the reference's calls lets the script finish, so the trace must
        // match the reference in full.
        const SimulatorRun exact = Run(RecordedSession, {"--budget", std::to_string(calls)});
        EXPECT_EQ(exact.Trace, reference.Trace) << round;
        EXPECT_EQ(exact.Report.rfind("stop=script-done ", 0), 0U) << exact.Report;
    }
    // A budget that ends the run: at the same call each time.
    const std::size_t half = calls / 2;
    for (int round = 0; round < 2; ++round) {
        store = FreshStore(::testing::UnitTest::GetInstance()->current_test_info()->name());
        const SimulatorRun ended = Run(RecordedSession, {"--budget", std::to_string(half)});
        // The run must stop after exactly `half` application calls, with a trace that matches the
        // start of the reference trace.
        EXPECT_EQ(ended.AppCalls().size(), half) << round;
        ASSERT_LE(ended.Trace.size(), reference.Trace.size());
        const Rows prefix(reference.Trace.begin(),
                          reference.Trace.begin() + static_cast<std::ptrdiff_t>(ended.Trace.size()));
        EXPECT_EQ(ended.Trace, prefix) << round;
        EXPECT_EQ(ended.Report.rfind("stop=budget ", 0), 0U) << ended.Report;
    }
}

}  // namespace
}  // namespace marigold::handheld::test
