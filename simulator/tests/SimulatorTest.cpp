// The simulator program end to end, with the test application library:
// loading, header checks, registration, thread start and end, the home
// screen, and the headless outputs.
#include <gtest/gtest.h>

#include <filesystem>
#include <string>
#include <vector>

#include "ProcessRunner.h"

namespace {

namespace fs = std::filesystem;
using marigold::test::ProcessResult;
using marigold::test::ReadWholeFile;
using marigold::test::RunProgramIn;
using marigold::test::ScratchDir;
using marigold::test::SplitLines;

// Collected results of one simulator run; Status stays -1 only if it is never set from the process
// result, and each text field holds the whole contents of one output file or of standard error.
struct Outcome {
    int Status = -1;
    std::string Text;
    std::string Events;
    std::string Report;
    std::string Errors;
};

class SimulatorTest : public ::testing::Test {
protected:
    // Runs the simulator headless on one test library with a key script and returns its exit
    // status, standard error and the three output files. The library path is always the last
    // argument, and options from extra go in before it. The library defaults to TestApp.dll in
    // TESTAPP_DIR.
    Outcome Simulate(const std::string& keys, const std::vector<std::string>& extra = {},
                     const std::string& library = "TestApp.dll") {
        std::vector<std::string> command{RIMSIM_PATH,
                                         "--frontend",
                                         "headless",
                                         "--store",
                                         store.string(),
                                         "--keys",
                                         keys,
                                         "--dump-text",
                                         (dir / "text").string(),
                                         "--events",
                                         (dir / "events").string(),
                                         "--report",
                                         (dir / "report").string()};
        // Extra options are inserted after the fixed ones and before the library path, so a test
        // can add or override settings without moving the library from the end of the command
        // line.
        command.insert(command.end(), extra.begin(), extra.end());
        command.push_back(std::string(TESTAPP_DIR) + "/" + library);
        // Old outputs are removed first, because some tests call Simulate several times in one
        // fixture and a run that writes no file must not be judged by a previous run's file.
        fs::remove(dir / "text");
        fs::remove(dir / "events");
        fs::remove(dir / "report");
        const ProcessResult result = RunProgramIn(command, dir, "");
        Outcome run;
        run.Status = result.status;
        run.Text = ReadWholeFile(dir / "text");
        run.Events = ReadWholeFile(dir / "events");
        run.Report = ReadWholeFile(dir / "report");
        run.Errors = result.err;
        return run;
    }

    // scratch is declared before dir and store, so it is constructed first and dir can take its
    // path; reordering these members would read an unconstructed ScratchDir.
    ScratchDir scratch{"rimsim-e2e"};
    const fs::path dir = scratch.Path();
    // The store folder is passed with --store, and FilesGoToTheStoreFolder reads files back from
    // it directly.
    const fs::path store = dir / "store";
};

// The text rows of a screen with the empty ones left out.
std::vector<std::string> Shown(const std::string& text) {
    std::vector<std::string> shown;
    for (const auto& line : SplitLines(text)) {
        if (!line.empty()) {
            shown.push_back(line);
        }
    }
    return shown;
}

// True when part occurs anywhere in text; most checks on events and reports use substrings, so the
// order of other fields does not matter.
bool Contains(const std::string& text, const std::string& part) { return text.find(part) != std::string::npos; }

TEST_F(SimulatorTest, LoadsRegistersAndStartsTheApplication) {
    const Outcome run = Simulate("h");
    ASSERT_EQ(run.Status, 0) << run.Errors;
    const auto events = SplitLines(run.Events);
    // The first four events are register, entry-end, start and setpid in that order, all at tick
    // 0.
    ASSERT_GE(events.size(), 4u) << run.Events;
    EXPECT_EQ(
        events[0],
        "0 register \"TestApp\" icon={01 00 10 00 10 00} {e0 07 10 08 c8 17 8c 21 0c 2e 1e 5f 3e 40 7e e0 fe ff b6 "
        "7f de 60 6c 2d ac 36 28 18 f0 0f e0 07} 0 40 3000");
    EXPECT_EQ(events[1], "0 entry-end terminated");
    EXPECT_EQ(events[2], "0 start \"TestApp\"");
    EXPECT_EQ(events[3], "0 setpid \"TestApp\" 1 0");
    const auto text = SplitLines(run.Text);
    // Integer division sets the row count: 160 / 6 gives 26 rows, numbered 0 to 25. The
    // application's last line sits in row 25 and is blank after the final scroll, so its two lines
    // are rows 23 and 24.
    ASSERT_EQ(text.size(), 26u);  // 160 / 6 text rows
    EXPECT_EQ(text[23], "TESTAPP READY");
    EXPECT_EQ(text[24], "HEIGHT 160");
    EXPECT_EQ(text[25], "");
    EXPECT_TRUE(Contains(run.Report, "stop=script-done ")) << run.Report;
}

TEST_F(SimulatorTest, TheDisplayHeightIsChosenAtStart) {
    // --height 100 gives 100 / 6 = 16 text rows, so the HEIGHT line moves to row 14, with row 15
    // blank.
    const Outcome run = Simulate("h", {"--height", "100"});
    ASSERT_EQ(run.Status, 0) << run.Errors;
    const auto text = SplitLines(run.Text);
    ASSERT_EQ(text.size(), 16u);
    EXPECT_EQ(text[14], "HEIGHT 100");
}

TEST_F(SimulatorTest, QuittingFreesEverythingAndTheHomeScreenReturns) {
    // Three scripts are expected to end the task in the same way. Each must log closing followed
    // by a terminated end with no live heap blocks, and each must leave the home screen with the
    // application listed.
    for (const std::string keys : {"q", "\\e", "xyz\\e"}) {
        const Outcome run = Simulate(keys);
        ASSERT_EQ(run.Status, 0) << run.Errors;
        const auto events = SplitLines(run.Events);
        ASSERT_GE(events.size(), 2u);
        EXPECT_EQ(events[events.size() - 2], "0 closing") << keys;
        EXPECT_EQ(events.back(), "0 end terminated heap-live-blocks=0 heap-live-bytes=0") << keys;
        EXPECT_EQ(Shown(run.Text)[0], "HOME");
        EXPECT_TRUE(Contains(run.Text, ">1 TESTAPP")) << run.Text;
        EXPECT_TRUE(Contains(run.Report, "heap-live-blocks=0 heap-live-bytes=0")) << run.Report;
    }
}

TEST_F(SimulatorTest, TheHomeScreenStartsTheApplicationAgain) {
    // After the quit the home screen comes back, and the following keys start the application a
    // second time. Only the second start's lines remain on screen, because the text holds the last
    // screen only.
    const Outcome run = Simulate("q\\nh");
    ASSERT_EQ(run.Status, 0) << run.Errors;
    int starts = 0;
    for (const auto& event : SplitLines(run.Events)) {
        starts += Contains(event, "start \"TestApp\"") ? 1 : 0;
    }
    EXPECT_EQ(starts, 2);
    EXPECT_EQ(Shown(run.Text), (std::vector<std::string>{"TESTAPP READY", "HEIGHT 160"}));
}

TEST_F(SimulatorTest, BeginningOnTheHomeScreen) {
    Outcome run = Simulate("", {"--home"});
    ASSERT_EQ(run.Status, 0) << run.Errors;
    // With --home nothing starts until a key asks for it, so the event log must have no start
    // event.
    EXPECT_FALSE(Contains(run.Events, "start"));
    EXPECT_EQ(Shown(run.Text)[0], "HOME");
    // How to go on is the simulator's own text, outside the device's screen.
    EXPECT_FALSE(Contains(run.Text, "ENTER")) << run.Text;
    // The same --home run with keys added does start the application and reaches its ready screen.
    run = Simulate("1h", {"--home"});
    EXPECT_TRUE(Contains(run.Text, "HEIGHT 160")) << run.Text;
}

TEST_F(SimulatorTest, ATaskThatReturnsEndsToo) {
    const Outcome run = Simulate("r");
    ASSERT_EQ(run.Status, 0) << run.Errors;
    EXPECT_EQ(SplitLines(run.Events).back(), "0 end returned heap-live-blocks=0 heap-live-bytes=0");
}

TEST_F(SimulatorTest, BlocksLeftAtQuitShowInTheAccount) {
    // The expected totals follow from the counts: 3 allocations less 1 free leave 2 live blocks,
    // holding 20 bytes together. The report shows both counters.
    const Outcome run = Simulate("mmq");
    ASSERT_EQ(run.Status, 0) << run.Errors;
    EXPECT_EQ(SplitLines(run.Events).back(), "0 end terminated heap-live-blocks=2 heap-live-bytes=20");
    EXPECT_TRUE(Contains(run.Report, "heap-allocations=3 heap-frees=1")) << run.Report;
}

TEST_F(SimulatorTest, SpeakerAlertAndSleepGoToTheEventLog) {
    const Outcome run = Simulate("bsv", {"--ticks", "100"});
    ASSERT_EQ(run.Status, 0) << run.Errors;
    const auto events = SplitLines(run.Events);
    // Ticks start at 100 because of --ticks 100. The beep is logged at 100, and the alert comes
    // after a sleep, at tick 1600.
    EXPECT_EQ(events[events.size() - 2], "100 beep 440 50 50 100");
    EXPECT_EQ(events.back(), "1600 alert 1 {32 01 01 01 0a 01 02 02 00}");
    EXPECT_EQ(Shown(run.Text).back(), "TICKS 1600");
}

TEST_F(SimulatorTest, AStepBudgetEndsAnEndlessRun) {
    // The run is stopped at 300 steps, so the report gives the budget as the stop reason. No
    // closing event appears because the task never quits.
    const Outcome run = Simulate("eq", {"--budget", "300"});
    ASSERT_EQ(run.Status, 0) << run.Errors;
    EXPECT_TRUE(Contains(run.Report, "stop=budget ")) << run.Report;
    EXPECT_TRUE(Contains(run.Events, "budget-spent"));
    EXPECT_FALSE(Contains(run.Events, "closing"));
}

TEST_F(SimulatorTest, AMessageCanArriveWhileTheApplicationIsBusyAndRunsRepeat) {
    // The same script runs twice and the screen text must match byte for byte, so any difference
    // between runs fails the test.
    const Outcome first = Simulate("x{after 40}z");
    const Outcome second = Simulate("x{after 40}z");
    ASSERT_EQ(first.Status, 0) << first.Errors;
    const auto shown = Shown(first.Text);
    ASSERT_EQ(shown.size(), 3u) << first.Text;
    EXPECT_EQ(shown[1], "STOPPED AFTER 39");
    EXPECT_EQ(shown[2], "KEY 122");  // the message that stopped it is still read afterwards
    EXPECT_EQ(first.Text, second.Text);
}

TEST_F(SimulatorTest, OtherMessagesReachTheApplication) {
    // The hex field 0x300 comes back in decimal as 768, and the negative last field stays -4.
    const Outcome run = Simulate("{msg 3 0x300 13 0 0 0 -4}");
    ASSERT_EQ(run.Status, 0) << run.Errors;
    EXPECT_EQ(Shown(run.Text).back(), "MSG 3 768 13 -4");
}

TEST_F(SimulatorTest, FilesGoToTheStoreFolder) {
    const Outcome run = Simulate("wfo");
    ASSERT_EQ(run.Status, 0) << run.Errors;
    // The name is stored in lower case as written. The listing on screen shows it in upper case.
    EXPECT_EQ(ReadWholeFile(store / "t.bas"), "10 PRINT\n");
    const auto shown = Shown(run.Text);
    ASSERT_EQ(shown.size(), 3u) << run.Text;
    // The size 9 is the length of "10 PRINT\n", and 49 is the byte value of its first character
    // '1'.
    EXPECT_EQ(shown[1], "    9 T.BAS");
    EXPECT_EQ(shown[2], "SIZE 9 FIRST 49");
}

TEST_F(SimulatorTest, ACharacterWithoutAGlyphDrawsBlankAndReadsBackAsAQuestionMark) {
    const Outcome run = Simulate("g", {"--dump-pixels", (dir / "pixels").string()});
    EXPECT_EQ(Shown(run.Text).back(), "A?B");
    // "A~B" was drawn on the row that scrolled up to y = 148; '~' has no glyph.
    const auto rows = SplitLines(ReadWholeFile(dir / "pixels"));
    ASSERT_EQ(rows.size(), 160u);
    // Each character takes 4 columns. Columns 4 to 7 hold the character with no glyph, and they
    // must be unlit in all six lines from 148 to 153.
    for (int y = 148; y < 154; ++y) {
        const std::string& row = rows[static_cast<std::size_t>(y)];
        EXPECT_EQ(row.substr(4, 4), "....") << y;
    }
    EXPECT_NE(rows[148].substr(0, 4), "....");
    EXPECT_NE(rows[148].substr(8, 4), "....");
}

TEST_F(SimulatorTest, TheTraceListsEveryPlatformCallInOrder) {
    const Outcome run = Simulate("mq", {"--trace", (dir / "trace").string()});
    ASSERT_EQ(run.Status, 0) << run.Errors;
    const auto trace = SplitLines(ReadWholeFile(dir / "trace"));
    // Entries are numbered from 1 and marked entry or app by the code that made the call. '*'
    // replaces bytes that vary between runs, and @n names the nth allocation.
    ASSERT_GE(trace.size(), 12u);
    EXPECT_EQ(trace[0], "1 entry RimTaskYield()");
    // Addresses inside records are named as other addresses are.
    EXPECT_EQ(trace[1], "2 entry ribbon#30(\"TestApp\", {01 00 10 00 10 00 *}, 0, 40, *, 3000) = 0");
    EXPECT_EQ(trace[2], "3 entry RimTerminateThread()");
    EXPECT_EQ(trace[3], "4 app RimSetPID({* 01 00 00 00 00 00 00 00} \"TestApp\")");
    EXPECT_EQ(trace[4], "5 app LcdGetConfig({00 00 00 00 00 00 a0 00})");
    EXPECT_EQ(trace[5], "6 app RimMalloc(100) = @1");
    EXPECT_EQ(trace[6], "7 app LcdReplaceFont(2, {00 20 5f 06 06 04 * *})");
    EXPECT_EQ(trace[7], "8 app LcdSetCurrentFont(2)");
    EXPECT_EQ(trace[8], "9 app LcdPutStringXY(0, 154, \"TESTAPP READY\", -1, 0)");
    EXPECT_EQ(trace[9], "10 app LcdScroll(6)");
    EXPECT_EQ(trace[10],
              "11 app RimGetMessage({02 00 00 00 01 02 00 00 6d 00 00 00 00 00 00 00 00 00 00 00 00 00 00 00 "
              "00 00 00 00}) = 0");
    EXPECT_EQ(trace[11], "12 app RimMalloc(10) = @2");
    // trace[12] is left unchecked. Only the order of the free after the second allocation matters
    // here.
    EXPECT_EQ(trace[13], "14 app RimFree(@1)");
    // Numbering starts at 1, so the last entry's number equals the number of lines. The thread's
    // own terminate call must come last.
    EXPECT_EQ(trace.back(), std::to_string(trace.size()) + " app RimTerminateThread()");
}

TEST_F(SimulatorTest, ScreenshotsAsPixelsAndPng) {
    const Outcome run = Simulate(
        "", {"--dump-pixels", (dir / "pixels").string(), "--png", (dir / "shot.png").string(), "--scale", "3"});
    ASSERT_EQ(run.Status, 0) << run.Errors;
    const auto rows = SplitLines(ReadWholeFile(dir / "pixels"));
    ASSERT_EQ(rows.size(), 160u);
    EXPECT_EQ(rows[154].size(), 160u);
    EXPECT_EQ(rows[148].substr(0, 4), "###.");  // the T of TESTAPP READY, scrolled up one row
    const std::string png = ReadWholeFile(dir / "shot.png");
    // --scale 3 makes the image 480 by 480. The file must be larger than 230400 bytes, one per
    // scaled pixel.
    ASSERT_GT(png.size(), 160u * 3 * 160 * 3);
    // A PNG file starts with one non-text byte followed by the letters PNG.
    EXPECT_EQ(png.substr(1, 3), "PNG");
}

TEST_F(SimulatorTest, RecordsThatFailTheChecksAreRefusedWithAClearMessage) {
    const struct {
        const char* Library;
        const char* Message;
    } cases[] = {
        {"TestAppBadMarker.dll", "RimHeader: bytes 0 to 3 are not four 0xFF bytes"},
        {"TestAppBadSignature.dll", "RimHeader: bytes 4 to 7 are not \"RIM\" and a zero byte"},
        {"TestAppBadVersion.dll", "RimHeader: bytes 12 to 15 are not the value 0x200"},
        {"TestAppBadRibbonTag.dll", "_Ribbon: bytes 4 to 7 are not 19 01 02 00"},
        {"TestAppNoRibbon.dll", "the library exports no _Ribbon dependency record"},
        {"NoSuchLibrary.dll", "cannot load the library"},
    };
    // Each bad library must give a nonzero status, a message naming the failed check on standard
    // error, and an empty event log, since loading stops before any event is written.
    for (const auto& c : cases) {
        const Outcome run = Simulate("", {}, c.Library);
        EXPECT_NE(run.Status, 0) << c.Library;
        EXPECT_TRUE(Contains(run.Errors, c.Message)) << c.Library << ": " << run.Errors;
        EXPECT_TRUE(run.Events.empty());
    }
}

TEST_F(SimulatorTest, TheLibraryNeedsBothPlatformModules) {
    // readelf -d lists each needed library as "Shared library: [name]". Empty output is taken to
    // mean readelf could not be run.
    const std::string output = RunProgramIn({"readelf", "-d", std::string(TESTAPP_DIR) + "/TestApp.dll"}, dir, "").out;
    if (output.empty()) {
        GTEST_SKIP() << "readelf is not installed";
    }
    EXPECT_TRUE(Contains(output, "Shared library: [RIMOS.EXE]")) << output;
    EXPECT_TRUE(Contains(output, "Shared library: [ribbon.dll]")) << output;
}

// A command line that is not understood: one line saying what, and where to look.
TEST_F(SimulatorTest, BadOptionsAreReported) {
    const struct {
        std::vector<std::string> Arguments;
        std::string Line;
    } cases[] = {
        {{"--height", "5"}, "rimsim: --height: not a number from 6 to 1200: 5"},
        {{"--frontend", "paper"}, "rimsim: unknown front end paper (terminal, headless or window)"},
        {{"--keys", "{nope}"}, "rimsim: key script: "},
        {{"--bogus"}, "rimsim: unknown option '--bogus'"},
        {{"--home", "--start"}, "rimsim: --home and --start contradict each other"},
    };
    // Every bad command line must exit with status 2 and print exactly one line. That line starts
    // with the specific complaint and ends with the pointer to --help.
    for (const auto& c : cases) {
        const Outcome run = Simulate("", c.Arguments);
        EXPECT_EQ(run.Status, 2) << c.Arguments[0];
        EXPECT_TRUE(run.Errors.starts_with(c.Line)) << run.Errors;
        EXPECT_TRUE(run.Errors.ends_with("; try 'rimsim --help'\n")) << run.Errors;
        EXPECT_EQ(SplitLines(run.Errors).size(), 1u) << run.Errors;
    }
}

TEST_F(SimulatorTest, HelpAndVersionGoToStandardOutput) {
    // Both options must succeed with nothing on standard error. Only --help begins with the usage
    // line.
    for (const char* option : {"--help", "--version"}) {
        const ProcessResult result = RunProgramIn(std::vector<std::string>{RIMSIM_PATH, option}, dir, "");
        EXPECT_EQ(result.status, 0) << option;
        EXPECT_EQ(result.err, "") << option;
        EXPECT_TRUE(result.out.starts_with(std::string(option) == "--help" ? "usage: rimsim " : "rimsim "))
            << result.out;
    }
}

}  // namespace
