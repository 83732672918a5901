// List, files, load, save and delete: their platform calls and their limits,
// on the stand-in's file store.
#include <gtest/gtest.h>

#include <algorithm>
#include <cstring>
#include <string>
#include <vector>

#include "FileStore.h"
#include "ProgramCommands.h"
#include "TestApplication.h"

namespace marigold::handheld {
namespace {

using Calls = std::vector<std::string>;
using test::Got;
using test::Key;
using test::TestApplication;

// A trace line; `text` as the trace quotes it.
std::string Put(const std::string& text) { return "LcdPutStringXY(0, 154, \"" + text + "\", -1, 0)"; }

class ProgramCommandsTest : public ::testing::Test {
protected:
    const char* Slot(int32_t line) { return SlotText(t.app.Core, line); }
    long Count(const std::string& call) { return device.Count(call); }
    long CountStartingWith(const std::string& start) {
        const Calls calls = device.Calls();
        return std::count_if(calls.begin(), calls.end(),
                             [&](const std::string& call) { return call.rfind(start, 0) == 0; });
    }

    TestApplication t;
    test::TestDevice& device = t.device;
};

TEST_F(ProgramCommandsTest, ListShowsEveryLineWithItsBlanksAndLineFeed) {
    t.Store("20 goto 10");
    t.Store("10 print 5");
    t.Store("0 ");
    device.ClearCalls();
    t.Command("list");
    ListProgram(t.app);
    const Calls expected{"RimSprintf(*, 64, \" %d %s\\n\", ...) = 4 \" 0 \\n\"", Put(" 0 \\n"), "LcdScroll(6)",
                         "RimTaskYield()", "RimPeekMessage() = 0"};
    const Calls calls = device.Calls();
    ASSERT_GE(calls.size(), expected.size());
    EXPECT_EQ(Calls(calls.begin(), calls.begin() + 5), expected);
    EXPECT_EQ(Count(Put(" 10 print 5\\n")), 1);
    EXPECT_EQ(Count(Put(" 20 goto 10\\n")), 1);
    EXPECT_EQ(Count("RimTaskYield()"), 3);
    EXPECT_EQ(Count("RimPeekMessage() = 0"), 9999);  // every slot, the sentinel's excepted
}

TEST_F(ProgramCommandsTest, AWaitingMessageStopsTheListingAndIsConsumed) {
    for (int line = 1; line <= 5; ++line) t.Store((std::to_string(line) + " rem").c_str());
    device.ClearCalls();
    EXPECT_TRUE(device.Run([&] {
        // Escape arrives with the tenth call: the yield after line 2 (slot 0
        // peeks once; slots 1 and 2 format, draw, scroll, yield and peek).
        device.Control().PostAfterCalls(10, Key(27));
        ListProgram(t.app);
    }));
    EXPECT_EQ(Count(Put(" 1 rem\\n")), 1);
    EXPECT_EQ(Count(Put(" 2 rem\\n")), 1);
    EXPECT_EQ(Count(Put(" 3 rem\\n")), 0);
    EXPECT_EQ(device.Calls().back(), Got(Key(27)));
    EXPECT_EQ(device.Control().PendingMessages(), 0U);  // Escape does not reach the command line
}

TEST_F(ProgramCommandsTest, FilesListsSizeAndNameOfProgramFilesOnly) {
    device.WriteFile("a.bas", "1234567");
    device.WriteFile("notes.txt", "x");
    device.WriteFile("zz.bas", std::string(123456, 'x'));
    device.WriteFile("b.bas", "");
    ListFiles(t.app);
    const Calls calls = device.Calls();
    Calls shown;
    for (const std::string& call : calls) {
        if (call.rfind("LcdPutStringXY", 0) == 0) shown.push_back(call);
    }
    EXPECT_EQ(shown, (Calls{Put("    7 a.bas"), Put("    0 b.bas"), Put("123456 zz.bas")}));
    EXPECT_EQ(CountStartingWith("RimSprintf(*, 63, \"%5d %s\", ...)"), 3);
    // Size before name, for each file.
    const auto size = std::find(calls.begin(), calls.end(), "DbSize(0, 1) = 7");
    const auto name = std::find(calls.begin(), calls.end(), "DbName(0) = \"a.bas\"");
    EXPECT_LT(size, name);
    EXPECT_NE(name, calls.end());
}

TEST_F(ProgramCommandsTest, EmptyStoreListsNoFiles) {
    ListFiles(t.app);
    EXPECT_EQ(device.Calls(), (Calls{"DbFindNext(-1, \"*.bas\") = -1"}));
}

TEST_F(ProgramCommandsTest, LoadMergesLinesAndDropsCarriageReturns) {
    t.Store("10 print 1");
    t.Store("30 print 3");
    const std::string content = "10 print \"a\"\r\n20 pr\rint 2\n40 end";  // the last line lacks its line feed
    device.WriteFile("p.bas", content);
    t.Command("load p.bas");
    device.ClearCalls();
    LoadProgram(t.app);
    EXPECT_STREQ(Slot(10), "print \"a\"");
    EXPECT_STREQ(Slot(20), "print 2");
    EXPECT_STREQ(Slot(30), "print 3");  // not in the file: kept
    EXPECT_EQ(Slot(40), nullptr);       // after the last line feed: not stored
    EXPECT_EQ(Count("DbGetHandle(\"p.bas\") = 0"), 1);
    EXPECT_EQ(Count("DbFileOpen(0, 256) = 0"), 1);
    EXPECT_EQ(CountStartingWith("DbFileRead(0, "), static_cast<long>(content.size()));  // a byte at a time
    EXPECT_EQ(Count("DbSize(0, 1) = " + std::to_string(content.size())),
              static_cast<long>(content.size()) + 1);  // before every byte
    EXPECT_EQ(device.Calls().back(), "DbFileClose(0, 1) = 0");
    EXPECT_EQ(device.ReadFile("p.bas"), content);  // a file that was read stays as it was
}

TEST_F(ProgramCommandsTest, AnEmptyFileLineDeletesLineZero) {
    t.Store("0 rem");
    device.WriteFile("e.bas", "\n5 x=1\n");
    t.Command("load e.bas");
    LoadProgram(t.app);
    EXPECT_EQ(Slot(0), nullptr);
    EXPECT_STREQ(Slot(5), "x=1");
}

TEST_F(ProgramCommandsTest, ALineLongerThanTheLineBufferIsLeftOutWhole) {
    const std::string fits = "7 " + std::string(MaxLineLength - 2, 'f');  // 998 characters
    const std::string tooLong = "8 " + std::string(MaxLineLength, 'g');   // 1000 characters
    device.WriteFile("long.bas", "1 a\n" + tooLong + "\r\n" + fits + "\n9 b\n");
    t.Command("load long.bas");
    LoadProgram(t.app);
    EXPECT_STREQ(Slot(1), "a");
    EXPECT_EQ(Slot(8), nullptr);
    ASSERT_NE(Slot(7), nullptr);
    EXPECT_EQ(std::string(Slot(7)), fits.substr(2));
    EXPECT_STREQ(Slot(9), "b");
}

TEST_F(ProgramCommandsTest, SaveWritesEachLineWithABareLineFeed) {
    t.Store("10 print 5");
    t.Store("2  two blanks");
    t.Store("3 ");
    device.ClearCalls();
    t.Command("save out.bas");
    SaveProgram(t.app);
    EXPECT_EQ(device.ReadFile("out.bas"), "2  two blanks\n3 \n10 print 5\n");
    EXPECT_EQ(CountStartingWith("RimSprintf(*, 64, \"%d %s\\n\", ...)"), 3);
    EXPECT_EQ(Count("DbFileWrite(0, \"10 print 5\\n\", 11) = 11"), 1);  // no terminating zero
    EXPECT_EQ(device.Calls().back(), "DbFileClose(0, 1) = 0");
}

TEST_F(ProgramCommandsTest, SavingAnEmptyProgramWritesAnEmptyFile) {
    device.WriteFile("old.bas", "1 x\n");
    t.Command("save old.bas");
    SaveProgram(t.app);
    EXPECT_EQ(device.ReadFile("old.bas"), "");
}

TEST_F(ProgramCommandsTest, ALineTooLongForTheFormatBufferIsSavedWholeAndLoadsBack) {
    const std::string longText = "print \"" + std::string(200, 'w') + "\"";
    const std::string edge = std::string(58, 'e');  // "9998 " + 58 + "\n" = 64 bytes: one too many
    t.Store(("100 " + longText).c_str());
    t.Store(("9998 " + edge).c_str());
    t.Store("5 short");
    t.Command("save long.bas");
    SaveProgram(t.app);
    EXPECT_EQ(device.ReadFile("long.bas"), "5 short\n100 " + longText + "\n9998 " + edge + "\n");

    ClearProgram(t.app.Core);
    t.Command("load long.bas");
    LoadProgram(t.app);
    EXPECT_STREQ(Slot(5), "short");
    EXPECT_EQ(std::string(Slot(100)), longText);
    EXPECT_EQ(std::string(Slot(9998)), edge);
}

// Every file handle held (by DbGetHandle without a descriptor): the save
// closes what its open gave, so the device reports the failure as for any
// failed save; the program stays, and saves once a handle is free again.
TEST_F(ProgramCommandsTest, ASaveThatGetsNoFileHandleFailsVisibly) {
    t.Store("10 print 5");
    for (int i = 0; i < rimsim::FileStore::HandleLimit; ++i) {
        ASSERT_GE(DbGetHandle(("held" + std::to_string(i)).c_str()), 0) << i;
    }
    device.ClearCalls();
    t.Command("save out.bas");
    SaveProgram(t.app);
    EXPECT_EQ(device.Calls(),
              (Calls{"DbGetHandle(\"out.bas\") = -1", "DbFileOpen(-1, 256) = -1", "DbFileClose(-1, 1) = -1"}));
    const auto failures = device.Events(rimsim::DeviceEventKind::SaveFailed);
    ASSERT_EQ(failures.size(), 1u);
    EXPECT_EQ(failures[0].Text, "\"out.bas\" no file handle free");
    EXPECT_FALSE(device.ReadFile("out.bas").has_value());
    EXPECT_STREQ(Slot(10), "print 5");

    DbFileClose(DbFileOpen(DbGetHandle("held0"), 256), 1);  // that file's use ends, and its handle with it
    SaveProgram(t.app);
    EXPECT_EQ(device.ReadFile("out.bas"), "10 print 5\n");
    EXPECT_EQ(device.Events(rimsim::DeviceEventKind::SaveFailed).size(), 1u);
}

TEST_F(ProgramCommandsTest, DeleteSaysOkOnlyWhenAFileWasDeleted) {
    device.WriteFile("gone.bas", "1 x\n");
    t.Command("delete gone.bas");
    DeleteFile(t.app);
    DeleteFile(t.app);
    EXPECT_TRUE(device.FileNames().empty());
    EXPECT_EQ(device.Calls(),
              (Calls{"DbDelete(\"gone.bas\") = 0", Put("OK"), "LcdScroll(6)", "DbDelete(\"gone.bas\") = -1"}));
}

TEST_F(ProgramCommandsTest, CommandsWithoutANameDoNothing) {
    device.WriteFile("a.bas", "1 x\n");
    t.Store("1 keep");
    // Bytes left past the line's end from an earlier, longer line.
    t.Command("delete a.bas");
    const char* commands[] = {"load", "lo", "save ", "s", "delete ", "d"};
    for (const char* command : commands) {
        device.ClearCalls();
        std::memcpy(t.app.Core.LineBuffer, command, std::strlen(command) + 1);
        if (command[0] == 'l') LoadProgram(t.app);
        if (command[0] == 's') SaveProgram(t.app);
        if (command[0] == 'd') DeleteFile(t.app);
        EXPECT_TRUE(device.Calls().empty()) << command;
    }
    EXPECT_EQ(device.FileNames(), (Calls{"a.bas"}));
    EXPECT_STREQ(Slot(1), "keep");
}

TEST_F(ProgramCommandsTest, LoadOfAMissingFileChangesNothing) {
    t.Store("1 keep");
    t.Command("load none.bas");
    LoadProgram(t.app);
    EXPECT_STREQ(Slot(1), "keep");
    EXPECT_TRUE(device.FileNames().empty());  // the store's rule: a descriptor that was read creates nothing
}

}  // namespace
}  // namespace marigold::handheld
