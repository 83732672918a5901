// The terminal front end's choice of view for the terminal's size, the rows of
// its text view, and the plain notes on its status line.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "Status.h"
#include "Terminal.h"

namespace rimsim {
namespace {

// Auto chooses Picture when the terminal has at least 82 columns and PictureLines(height) lines.
// Otherwise it chooses Text when there are at least 42 columns and 2 lines, and TooSmall below
// that. A forced view uses only its own minimum. For example, 82x3 is enough for a picture of
// height 6, since PictureLines(6) is 3.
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
    // The rows come from dropping trailing empty rows, then keeping the last Lines of what
    // remains; no blank rows are added. Nine lines still give six rows, and zero lines give none.
    for (const auto& c : cases) {
        EXPECT_EQ(TextViewRows(*c.Text, c.Lines), c.Expected) << *c.Text << " in " << c.Lines;
    }
}

TEST(TerminalLayoutTest, TheTooSmallMessageIsOneLineNoWiderThanTheTerminal) {
    // The full message appears when the terminal is wide enough. At 30 columns it is cut to
    // exactly 30 characters, trailing space included, and a width of 0 gives an empty string.
    EXPECT_EQ(TooSmallMessage(200, 1, 160),
              "Too small: 42x2 needed, 82x41 for the picture (this is 200x1). Ctrl-Q leaves");
    EXPECT_EQ(TooSmallMessage(30, 10, 160), "Too small: 42x2 needed, 82x41 ");
    EXPECT_EQ(TooSmallMessage(0, 0, 160), "");
}

TEST(StatusNoteTest, SpeakerAndAlertEventsInPlainWords) {
    // Builds a beep event from frequency, on time and off time; the fourth value is fixed at 100.
    const auto beep = [](int64_t value, int64_t on, int64_t off) {
        return DeviceEvent(DeviceEventKind::Beep, {value, on, off, 100});
    };
    // The frequency shown is clamped to 20 to 10000 Hz. The note lasts on plus off milliseconds,
    // at least MinimumNoteMilliseconds and at most 10000, so 1500+500 gives 2000 and 9000+9000
    // gives 10000. Save failures and timeouts are shown as alerts for 5000 ms.
    const struct {
        DeviceEvent Event;
        const char* Text;  // null: no note
        bool Alert;
        uint32_t Milliseconds;
    } cases[] = {
        {beep(440, 50, 50), "Beep 440 Hz", false, MinimumNoteMilliseconds},
        {beep(1000, 1500, 500), "Beep 1000 Hz", false, 2000},
        {beep(5, 50, 50), "Beep 20 Hz", false, MinimumNoteMilliseconds},
        {beep(99999, 9000, 9000), "Beep 10000 Hz", false, 10000},
        {DeviceEvent(DeviceEventKind::Alert, {1}, "{32 01 01 01 0a 01 02 02 00}"), "Alert", true,
         MinimumNoteMilliseconds},
        {DeviceEvent(DeviceEventKind::End, TaskEnd::Terminated), "Application ended", false, 2000},
        {DeviceEvent(DeviceEventKind::SaveFailed, {}, "\"p.bas\" store full"), "Save failed: \"p.bas\" store full",
         true, 5000},
        {DeviceEvent(DeviceEventKind::Timeout, {2000}), "Application stopped: no platform call for 2000 ms", true,
         5000},
        {DeviceEvent(DeviceEventKind::Closing), nullptr, false, 0},
        {DeviceEvent(DeviceEventKind::SetPid, {}, "\"X\" 1 0"), nullptr, false, 0},
    };
    for (const auto& c : cases) {
        const std::string line = FormatEvent(c.Event);
        const auto note = NoteForEvent(c.Event);
        // ASSERT rather than EXPECT, so that note is never dereferenced when its presence is
        // wrong.
        ASSERT_EQ(note.has_value(), c.Text != nullptr) << line;
        if (note) {
            EXPECT_EQ(note->Text, c.Text);
            EXPECT_EQ(note->Alert, c.Alert) << line;
            EXPECT_EQ(note->Milliseconds, c.Milliseconds) << line;
        }
    }
}

// Each kind of event as the event log writes it.
TEST(DeviceEventTest, EachKindHasItsLogLine) {
    using K = DeviceEventKind;
    // Takes a copy of the event and sets Ticks on it, since the constructors used here do not take
    // a tick count. Ticks becomes the first field of the log line.
    const auto at = [](uint32_t ticks, DeviceEvent event) {
        event.Ticks = ticks;
        return event;
    };
    const struct {
        DeviceEvent Event;
        const char* Line;
    } cases[] = {
        {at(0, DeviceEvent(K::EntryEnd, TaskEnd::Terminated)), "0 entry-end terminated"},
        {at(3, DeviceEvent(K::Start, {}, "\"Marigold 40\"")), "3 start \"Marigold 40\""},
        {at(9, DeviceEvent(K::End, TaskEnd::Budget, 6, 49067)),
         "9 end budget heap-live-blocks=6 heap-live-bytes=49067"},
        {at(1, DeviceEvent(K::StackMisaligned)), "1 stack-misaligned"},
        {at(2, DeviceEvent(K::BudgetSpent)), "2 budget-spent"},
        {at(2, DeviceEvent(K::HeapRefused, {4294967295})), "2 heap-refused 4294967295"},
        {at(2, DeviceEvent(K::HeapRefusedFree)), "2 heap-refused-free"},
        {at(120, DeviceEvent(K::Beep, {440, 50, 50, -1})), "120 beep 440 50 50 -1"},
        {at(7, DeviceEvent(K::Alert, {1}, "{32}")), "7 alert 1 {32}"},
        {at(0, DeviceEvent(K::SetPid, {}, "0")), "0 setpid 0"},
        {at(0, DeviceEvent(K::Register, {}, "\"A\" icon=0 1 2 3")), "0 register \"A\" icon=0 1 2 3"},
        {at(5, DeviceEvent(K::Closing)), "5 closing"},
    };
    for (const auto& c : cases) {
        EXPECT_EQ(FormatEvent(c.Event), c.Line);
    }
}

}  // namespace
}  // namespace rimsim
