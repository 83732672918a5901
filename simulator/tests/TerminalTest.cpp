// The terminal front end's choice of view for the terminal's size, the rows of
// its text view, and the plain notes on its status line.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "Status.h"
#include "Terminal.h"

namespace rimsim {
namespace {

TEST(TerminalLayoutTest, TheViewFollowsTheTerminalsSize) {
    EXPECT_EQ(PictureColumns, 82);
    EXPECT_EQ(TextColumns, 42);
    EXPECT_EQ(PictureLines(160), 41);
    EXPECT_EQ(PictureLines(6), 3);
    const struct {
        TerminalView View;
        int Columns;
        int Lines;
        int Height;
        TerminalLayout Expected;
    } cases[] = {
        {TerminalView::Auto, 82, 41, 160, TerminalLayout::Picture},
        {TerminalView::Auto, 200, 60, 160, TerminalLayout::Picture},
        {TerminalView::Auto, 81, 41, 160, TerminalLayout::Text},
        {TerminalView::Auto, 82, 40, 160, TerminalLayout::Text},
        {TerminalView::Auto, 80, 24, 160, TerminalLayout::Text},
        {TerminalView::Auto, 42, 2, 160, TerminalLayout::Text},
        {TerminalView::Auto, 41, 24, 160, TerminalLayout::TooSmall},
        {TerminalView::Auto, 80, 1, 160, TerminalLayout::TooSmall},
        {TerminalView::Auto, 82, 3, 6, TerminalLayout::Picture},
        {TerminalView::Text, 200, 60, 160, TerminalLayout::Text},
        {TerminalView::Text, 30, 10, 160, TerminalLayout::TooSmall},
        {TerminalView::Picture, 80, 24, 160, TerminalLayout::TooSmall},
        {TerminalView::Picture, 82, 41, 160, TerminalLayout::Picture},
    };
    for (const auto& c : cases) {
        EXPECT_EQ(ChooseLayout(c.View, c.Columns, c.Lines, c.Height), c.Expected)
            << static_cast<int>(c.View) << " " << c.Columns << "x" << c.Lines << " height " << c.Height;
    }
}

TEST(TerminalLayoutTest, TheTextViewKeepsTheRowsThatShowSomething) {
    // The application writes at the bottom and scrolls: its last rows count.
    const std::string application = "old\n\nA\nB\nReady\n_\n";
    // The home screen draws from the top and leaves the rest blank.
    const std::string home = "HOME\n\n1 APP\n\n\n\n";
    const struct {
        const std::string* Text;
        int Lines;
        std::vector<std::string> Expected;
    } cases[] = {
        {&application, 6, {"old", "", "A", "B", "Ready", "_"}},
        {&application, 9, {"old", "", "A", "B", "Ready", "_"}},
        {&application, 3, {"B", "Ready", "_"}},
        {&application, 1, {"_"}},
        {&application, 0, {}},
        {&home, 3, {"HOME", "", "1 APP"}},
        {&home, 2, {"", "1 APP"}},
    };
    for (const auto& c : cases) {
        EXPECT_EQ(TextViewRows(*c.Text, c.Lines), c.Expected) << *c.Text << " in " << c.Lines;
    }
}

TEST(TerminalLayoutTest, TheTooSmallMessageIsOneLineNoWiderThanTheTerminal) {
    EXPECT_EQ(TooSmallMessage(200, 1, 160), "Too small: 42x2 needed, 82x41 for the picture (this is 200x1). Ctrl-Q leaves");
    EXPECT_EQ(TooSmallMessage(30, 10, 160), "Too small: 42x2 needed, 82x41 ");
    EXPECT_EQ(TooSmallMessage(0, 0, 160), "");
}

TEST(StatusNoteTest, SpeakerAndAlertEventsInPlainWords) {
    const struct {
        const char* Event;
        const char* Text;  // null: no note
        bool Alert;
        uint32_t Milliseconds;
    } cases[] = {
        {"120 beep 440 50 50 100", "Beep 440 Hz", false, MinimumNoteMilliseconds},
        {"0 beep 1000 1500 500 100", "Beep 1000 Hz", false, 2000},
        {"0 beep 5 50 50 100", "Beep 20 Hz", false, MinimumNoteMilliseconds},
        {"0 beep 99999 9000 9000 100", "Beep 10000 Hz", false, 10000},
        {"7 alert 1 {32 01 01 01 0a 01 02 02 00}", "Alert", true, MinimumNoteMilliseconds},
        {"9 end terminated heap-live-blocks=0 heap-live-bytes=0", "Application ended", false, 2000},
        {"9 closing", nullptr, false, 0},
        {"9 setpid \"X\" 1 0", nullptr, false, 0},
        {"", nullptr, false, 0},
    };
    for (const auto& c : cases) {
        const auto note = NoteForEvent(c.Event);
        ASSERT_EQ(note.has_value(), c.Text != nullptr) << c.Event;
        if (note) {
            EXPECT_EQ(note->Text, c.Text);
            EXPECT_EQ(note->Alert, c.Alert) << c.Event;
            EXPECT_EQ(note->Milliseconds, c.Milliseconds) << c.Event;
        }
    }
}

}  // namespace
}  // namespace rimsim
