// The simulator program's parts: key scripts, record checks, PNG output, the
// status notes.
#include <gtest/gtest.h>

#include <array>
#include <cstring>
#include <string>
#include <thread>
#include <vector>

#include "Loader.h"
#include "Png.h"
#include "Script.h"
#include "Status.h"

namespace rimsim {
namespace {

// Parses `text` with ParseScript and returns each item's code. It also checks that every item is a
// keyboard key-down. A parse failure is reported with the parser's error, but the codes of
// whatever items were produced are still returned.
std::vector<int32_t> Codes(const std::string& text) {
    std::vector<ScriptItem> items;
    std::string error;
    EXPECT_TRUE(ParseScript(text, &items, &error)) << error;
    std::vector<int32_t> codes;
    for (const auto& item : items) {
        EXPECT_EQ(item.Message.Device, RIM_DEVICE_KEYBOARD);
        EXPECT_EQ(item.Message.Event, RIM_EVENT_KEY_DOWN);
        codes.push_back(item.Message.Code);
    }
    return codes;
}

// In these cases a newline, a CR-LF pair, and the escapes \n and \r all give 13. {key} accepts
// decimal, hex and negative numbers, a {# …} block yields nothing, and empty text yields no items.
TEST(ScriptTest, KeysAndEscapes) {
    const struct {
        const char* Text;
        std::vector<int32_t> Codes;
    } cases[] = {
        {"ab", {'a', 'b'}},
        {"run\n", {'r', 'u', 'n', 13}},
        {"x\r\ny", {'x', 13, 'y'}},
        {"\\n\\r\\e\\b\\t", {13, 13, 27, 8, 9}},
        {"\\\\\\{", {'\\', '{'}},
        {"\\x41\\x00", {0x41, 0}},
        {"{enter}{esc}{bs}", {13, 27, 8}},
        {"{key 321}{key 0x10d}{key -1}", {321, 0x10d, -1}},
        {"a{# a comment}b", {'a', 'b'}},
        {"", {}},
    };
    for (const auto& c : cases) {
        EXPECT_EQ(Codes(c.Text), c.Codes) << c.Text;
    }
}

// The items are the {msg} with device 3, event 0x300, code 13 and four data values, then 'l', then
// 13 for \n, then 'x'. The {after 25} attaches to that last key instead of making an item of its
// own.
TEST(ScriptTest, RawMessagesAndPostingWhileBusy) {
    std::vector<ScriptItem> items;
    std::string error;
    ASSERT_TRUE(ParseScript("{msg 3 0x300 13 1 2 3 4}l\\n{after 25}x", &items, &error)) << error;
    ASSERT_EQ(items.size(), 4u);
    EXPECT_EQ(items[0].Message.Device, 3);
    EXPECT_EQ(items[0].Message.Event, 0x300);
    EXPECT_EQ(items[0].Message.Code, 13);
    EXPECT_EQ(items[0].Message.Data[0], 1);
    EXPECT_EQ(items[0].Message.Data[3], 4);
    // AfterCalls is absent on a plain key and holds the wait only on the key that follows an
    // {after}.
    EXPECT_FALSE(items[2].AfterCalls);
    ASSERT_TRUE(items[3].AfterCalls);
    EXPECT_EQ(*items[3].AfterCalls, 25u);
    EXPECT_EQ(items[3].Message.Code, 'x');
}

TEST(ScriptTest, MalformedScriptsAreReported) {
    // Each text must fail and leave a non-empty error. The failures covered are a lone or unknown
    // escape, bad hex, a key with a missing or non-numeric or too-large number, a short {msg}, an
    // unknown or unclosed brace, an {after} with no key following it, and a negative {after}.
    for (const char* text : {"\\", "\\q", "\\xZZ", "{key}", "{key abc}", "{msg 1 2}", "{nope}", "{enter", "{after 5}",
                             "{after -1}x", "{key 99999999999}"}) {
        std::vector<ScriptItem> items;
        std::string error;
        EXPECT_FALSE(ParseScript(text, &items, &error)) << text;
        EXPECT_FALSE(error.empty()) << text;
    }
}

TEST(LoaderTest, HeaderChecks) {
    // A captureless lambda converted to a function pointer gives the header a non-null entry.
    static void (*const entry)(void) = [] {};
    const RimApplicationHeader good = {{0xff, 0xff, 0xff, 0xff}, {'R', 'I', 'M', '\0'}, entry, 0x200, "A", nullptr};
    EXPECT_EQ(CheckHeader(&good), "");
    const struct {
        void (*Break)(RimApplicationHeader&);
        const char* Says;
    } cases[] = {
        {[](RimApplicationHeader& h) { h.Marker[2] = 0; }, "four 0xFF"},
        {[](RimApplicationHeader& h) { h.Signature[3] = 'X'; }, "\"RIM\""},
        {[](RimApplicationHeader& h) { h.Version = 0x100; }, "0x200"},
        {[](RimApplicationHeader& h) { h.Entry = nullptr; }, "entry"},
        {[](RimApplicationHeader& h) { h.Name = nullptr; }, "name"},
    };
    for (const auto& c : cases) {
        // Each case starts from a fresh copy of the good header, so only one field is broken and
        // its phrase must appear in CheckHeader's message.
        RimApplicationHeader bad = good;
        c.Break(bad);
        EXPECT_NE(CheckHeader(&bad).find(c.Says), std::string::npos) << c.Says;
    }
}

TEST(LoaderTest, DependencyChecks) {
    RimDependencyRecord record = {nullptr, {0x19, 0x01, 0x02, 0x00}, 0, "Ribbon"};
    record.Self = &record;
    // A record is accepted only when Self points at the record itself.
    EXPECT_EQ(CheckDependency(&record), "");
    RimDependencyRecord copy = record;  // its own address is now wrong
    EXPECT_NE(CheckDependency(&copy).find("own address"), std::string::npos);
    // Each broken field is restored before the next one is broken, so each message comes from a
    // single fault.
    record.Tag[1] = 2;
    EXPECT_NE(CheckDependency(&record).find("19 01 02 00"), std::string::npos);
    record.Tag[1] = 1;
    record.Zero = 1;
    EXPECT_NE(CheckDependency(&record).find("zero"), std::string::npos);
    record.Zero = 0;
    // The copy is 7 bytes, so the terminator is included. The message must name the expected
    // module.
    std::memcpy(record.Module, "Ribbin", 7);
    EXPECT_NE(CheckDependency(&record).find("Ribbon"), std::string::npos);
}

// Reads four bytes as a big-endian number, as PNG stores it. Going through uint8_t keeps bytes of
// 0x80 and above from sign-extending. For example, 00 00 00 04 gives 4.
uint32_t Big32(const std::string& s, std::size_t at) {
    return (static_cast<uint32_t>(static_cast<uint8_t>(s[at])) << 24) |
           (static_cast<uint32_t>(static_cast<uint8_t>(s[at + 1])) << 16) |
           (static_cast<uint32_t>(static_cast<uint8_t>(s[at + 2])) << 8) | static_cast<uint8_t>(s[at + 3]);
}

TEST(PngTest, StoredBlocksCarryTheScaledRows) {
    const std::vector<uint8_t> pixels = {1, 0, 0, 1};  // 2 × 2, a diagonal
    // Scale 2 turns the 2 × 2 pixels into a 4 × 4 image. IHDR's width and height sit at offsets 16
    // and 20, after the 8-byte signature and the chunk's length and type.
    const std::string png = EncodePng(pixels, 2, 2, 2);
    ASSERT_EQ(png.substr(0, 8), std::string("\x89PNG\r\n\x1a\n", 8));
    EXPECT_EQ(png.substr(12, 4), "IHDR");
    EXPECT_EQ(Big32(png, 16), 4u);
    EXPECT_EQ(Big32(png, 20), 4u);
    // The end chunk and its well-known check value.
    EXPECT_EQ(png.substr(png.size() - 12), std::string("\0\0\0\0IEND\xae\x42\x60\x82", 12));
    const std::size_t idat = png.find("IDAT");
    ASSERT_NE(idat, std::string::npos);
    // A chunk's length is the 4 bytes just before its type.
    const uint32_t length = Big32(png, idat - 4);
    const std::string zlib = png.substr(idat + 4, length);
    // The byte after the two-byte zlib header is the block header, where 0x01 means the final
    // block and the stored type. Its LEN follows little-endian, then NLEN, so the data starts at
    // offset 7.
    ASSERT_EQ(zlib[2], '\x01');  // one final stored block
    const std::size_t stored =
        static_cast<uint8_t>(zlib[3]) | (static_cast<std::size_t>(static_cast<uint8_t>(zlib[4])) << 8);
    // There are 4 rows, each of 1 filter byte plus 4 pixels, giving 20.
    ASSERT_EQ(stored, 4u * 5u);
    const std::string raw = zlib.substr(7, stored);
    const std::string dark(1, '\x20');
    const std::string light(1, '\xc8');
    // A source value of 1 becomes the byte 0x20 and 0 becomes 0xc8. Each pixel is doubled across
    // and each row repeated, and every row starts with filter 0.
    const std::string first = std::string(1, '\0') + dark + dark + light + light;
    const std::string second = std::string(1, '\0') + light + light + dark + dark;
    EXPECT_EQ(raw, first + first + second + second);
}

// A beep and the alert of the same moment both show, each for its own time;
// a later note of a kind replaces the earlier one.
TEST(StatusBoardTest, NotesOfOneMomentShowSideBySide) {
    // This assumes that NoteForEvent returns a note for the kind.
    const auto note = [](DeviceEventKind kind, std::array<int64_t, 4> values = {}) {
        return *NoteForEvent(DeviceEvent(kind, values));
    };
    StatusBoard board;
    EXPECT_TRUE(board.Empty());
    board.Add(note(DeviceEventKind::Beep, {440, 3000, 0, 100}), 0);
    board.Add(note(DeviceEventKind::Alert), 10);
    // The notes are joined with two spaces.
    EXPECT_EQ(board.Text(), "Beep 440 Hz  Alert");
    EXPECT_TRUE(board.Alert());

    // Expire reports whether any note was removed. The alert added at 10 is still shown at 1009.
    EXPECT_FALSE(board.Expire(1009));
    EXPECT_TRUE(board.Expire(1010));  // the alert's second is over, the tone's three are not
    EXPECT_EQ(board.Text(), "Beep 440 Hz");
    EXPECT_FALSE(board.Alert());

    // The new beep replaces the 440 Hz one, which had not yet expired, and is itself gone by 2500.
    board.Add(note(DeviceEventKind::Beep, {880, 50, 50, 100}), 1500);
    EXPECT_EQ(board.Text(), "Beep 880 Hz");
    EXPECT_TRUE(board.Expire(2500));
    EXPECT_TRUE(board.Empty());
    EXPECT_EQ(board.Text(), "");
}

// Events posted from the device's thread show from the next update on the
// front end's; events without a note change nothing.
TEST(StatusBoardTest, PostedEventsShowFromTheNextUpdate) {
    StatusBoard board;
    std::thread device([&] {
        board.Post(DeviceEvent(DeviceEventKind::Start));
        board.Post(DeviceEvent(DeviceEventKind::Beep, {440, 5000, 5000, 100}));  // shown ten seconds
    });
    // Joining ensures both posts are done before the board is read on this thread.
    device.join();
    EXPECT_TRUE(board.Empty());
    // Update shows the posted notes and returns true because the text changed.
    EXPECT_TRUE(board.Update());
    EXPECT_EQ(board.Text(), "Beep 440 Hz");

    board.Post(DeviceEvent(DeviceEventKind::Start));
    board.Post(DeviceEvent(DeviceEventKind::BudgetSpent));
    // Start and BudgetSpent carry no note, so Update returns false and the beep stays.
    EXPECT_FALSE(board.Update());
    EXPECT_EQ(board.Text(), "Beep 440 Hz");
}

}  // namespace
}  // namespace rimsim
