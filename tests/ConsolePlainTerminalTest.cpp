// marigold built without the line editor, at a terminal (a pseudo-terminal):
// it says how to get the editor, and cursor keys leave no bytes in what is
// stored or answered; piped input keeps every byte.
#include <gtest/gtest.h>

#include "ProcessRunner.h"
#include "TerminalSession.h"

namespace marigold::test {
namespace {

const std::string Banner = "\nMarigold v1.0\n\n";
const std::string R = "Ready\n";
const std::string Hint = "marigold: built without line editing, so cursor keys do nothing here; install libedit";
const std::string Left = "\x1b[D";
const std::string Right = "\x1b[C";
const std::string Up = "\x1b[A";
const std::string Home = "\x1b[H";

TerminalSession::Setup Plain(const ScratchDir& dir) {
    return {{MARIGOLD_PLAIN_BINARY},
            dir.Path(),
            {{"XDG_STATE_HOME", (dir / "state").string()}, {"HOME", (dir / "home").string()}}};
}

// The terminal keeps its own line mode: each command is typed once the
// prompt before it has come.
TEST(PlainTerminal, CursorKeysLeaveNoBytesInLinesOrAnswers) {
    ScratchDir dir;
    TerminalSession terminal(Plain(dir));
    ASSERT_TRUE(terminal.Started());
    const std::string commands[] = {
        "10 prnt 5" + Left + Left + Left + "i\r",
        Up + "20 input x" + Home + "\r",
        "30 print x*2" + Right + "\r",
        "run\r",
    };
    std::size_t prompts = 1;
    for (const std::string& command : commands) {
        ASSERT_TRUE(terminal.WaitFor(R, prompts++));
        ASSERT_TRUE(terminal.Type(command));
    }
    // The answer to input: 2, Left, 1 gives 21.
    ASSERT_TRUE(terminal.Type("2" + Left + "1\r"));
    ASSERT_TRUE(terminal.WaitFor("\n42\n"));
    ASSERT_TRUE(terminal.WaitFor(R, prompts++));
    ASSERT_TRUE(terminal.Type("save typed.bas\r"));
    ASSERT_TRUE(terminal.WaitFor(R, prompts++));
    ASSERT_TRUE(terminal.Type("q\r"));
    EXPECT_EQ(terminal.Finish(), 0);
    EXPECT_EQ(ReadWholeFile(dir / "typed.bas"), "10 prnt 5i\n20 input x\n30 print x*2\n") << terminal.Screen();
}

// One line at start-up, before the banner, and never again.
TEST(PlainTerminal, SaysOnceHowToGetTheLineEditor) {
    ScratchDir dir;
    TerminalSession terminal(Plain(dir));
    ASSERT_TRUE(terminal.Started());
    ASSERT_TRUE(terminal.WaitFor(R));
    ASSERT_TRUE(terminal.Type("10 print 1\r"));
    ASSERT_TRUE(terminal.WaitFor(R, 2));
    ASSERT_TRUE(terminal.Type("save one.bas\r"));
    ASSERT_TRUE(terminal.WaitFor(R, 3));
    ASSERT_TRUE(terminal.Type("q\r"));
    EXPECT_EQ(terminal.Finish(), 0);
    const std::string screen = terminal.Screen();
    EXPECT_EQ(screen.find(Hint), 0u) << screen;
    EXPECT_EQ(terminal.Count("built without line editing"), 1u) << screen;
    EXPECT_NE(screen.find("build again to edit lines and keep a history\n" + Banner + R), std::string::npos) << screen;
}

// Piped, the same build says nothing of the editor and stores the bytes as they come.
TEST(PlainTerminal, PipedInputKeepsEveryByte) {
    ScratchDir dir;
    const std::string line = "10 print \"a" + Left + "b\"";
    const ProcessResult result = RunProgramIn(MARIGOLD_PLAIN_BINARY, dir.Path(), line + "\nlist\nsave p.bas\n");
    EXPECT_EQ(result.out, Banner + R + R + line + "\n" + R + R);
    EXPECT_EQ(result.err, "");
    EXPECT_EQ(ReadWholeFile(dir / "p.bas"), line + "\n");
}

}  // namespace
}  // namespace marigold::test
