// The file store's contracts: flat names, handles and descriptors, whole-file
// replacement on save, nothing created by loading a missing name.
#include <gtest/gtest.h>
#include <unistd.h>

#include <algorithm>
#include <cstdlib>
#include <filesystem>
#include <string>
#include <type_traits>

#include "FileStore.h"
#include "TestFiles.h"

namespace rimsim {
namespace {

namespace fs = std::filesystem;

static_assert(std::is_same_v<RimHandle, int16_t>);
static_assert(std::is_same_v<RimDescriptor, int8_t>);

class FileStoreTest : public ::testing::Test {
protected:
    void SetUp() override { store = std::make_unique<FileStore>(folder); }

    void Put(const std::string& name, const std::string& content) {
        marigold::test::WriteWholeFile(folder / name, content);
    }
    std::string Get(const std::string& name) { return marigold::test::ReadWholeFile(folder / name); }
    // What the application's save does: handle, open, writes, close.
    int32_t Save(const std::string& name, const std::vector<std::string>& lines) {
        const RimDescriptor d = store->Open(store->GetHandle(name.c_str()), 256);
        for (const auto& line : lines) {
            store->Write(d, line.data(), static_cast<int32_t>(line.size()));
        }
        return store->Close(d, 1);
    }
    // What the application's load does: size asked before every byte.
    std::string Load(const std::string& name) {
        const RimHandle h = store->GetHandle(name.c_str());
        const RimDescriptor d = store->Open(h, 256);
        std::string content;
        for (int32_t read = 0; read < store->Size(h); ++read) {
            char c = 0;
            store->Read(d, &c, 1);
            content += c;
        }
        store->Close(d, 1);
        return content;
    }
    std::size_t Entries(const fs::path& where) {
        return static_cast<std::size_t>(std::distance(fs::directory_iterator(where), fs::directory_iterator()));
    }

    marigold::test::ScratchDir scratch{"rimsim-store"};
    const fs::path root = scratch.Path();
    const fs::path folder = root / "store";
    std::unique_ptr<FileStore> store;
};

TEST_F(FileStoreTest, NamesThatWouldLeaveTheFolderAreRefusedLikeMissingFiles) {
    Put("victim.bas", "10 x\n");
    const std::string tooLong(FileStore::NameLimit + 1, 'a');
    for (const char* name : {"", ".", "..", "../escape.bas", "a/b.bas", "/tmp/abs.bas", "a\\b.bas", tooLong.c_str()}) {
        EXPECT_EQ(store->GetHandle(name), -1) << name;
        EXPECT_EQ(store->Delete(name), -1) << name;
        EXPECT_EQ(Save(name, {"10 x\n"}), -1) << name;
    }
    EXPECT_EQ(store->GetHandle(nullptr), -1);
    EXPECT_EQ(Entries(root), 1u);  // only the store folder itself
    EXPECT_EQ(Entries(folder), 1u);
    EXPECT_EQ(Get("victim.bas"), "10 x\n");
}

TEST_F(FileStoreTest, OrdinaryNamesAreAllowed) {
    for (const char* name : {"a.bas", "my prog.bas", ".hidden", "...", "x"}) {
        EXPECT_GE(store->GetHandle(name), 0) << name;
    }
}

TEST_F(FileStoreTest, SavingToANewNameCreatesTheFile) {
    EXPECT_EQ(Save("new.bas", {"10 print 5\n", "20 end\n"}), 0);
    EXPECT_EQ(Get("new.bas"), "10 print 5\n20 end\n");
}

TEST_F(FileStoreTest, SavingOverAFileReplacesItsWholeContent) {
    Put("p.bas", "10 a very long first line\n20 and another\n");
    EXPECT_EQ(Save("p.bas", {"5 x\n"}), 0);
    EXPECT_EQ(Get("p.bas"), "5 x\n");
}

TEST_F(FileStoreTest, AnEmptyProgramSavesAsAnEmptyFile) {
    Put("p.bas", "10 old\n");
    EXPECT_EQ(Save("p.bas", {}), 0);
    EXPECT_TRUE(fs::exists(folder / "p.bas"));
    EXPECT_EQ(Get("p.bas"), "");
    EXPECT_EQ(Save("fresh.bas", {}), 0);
    EXPECT_TRUE(fs::exists(folder / "fresh.bas"));
}

TEST_F(FileStoreTest, LoadingAMissingNameChangesNothingAndCreatesNothing) {
    EXPECT_EQ(Load("missing.bas"), "");
    EXPECT_FALSE(fs::exists(folder / "missing.bas"));
    EXPECT_EQ(Entries(folder), 0u);
}

TEST_F(FileStoreTest, LoadingReadsTheFileByteByByteAndLeavesItAlone) {
    Put("p.bas", "10 print 5\r\n");
    EXPECT_EQ(Load("p.bas"), "10 print 5\r\n");
    EXPECT_EQ(Get("p.bas"), "10 print 5\r\n");
    Put("empty.bas", "");
    EXPECT_EQ(Load("empty.bas"), "");
    EXPECT_TRUE(fs::exists(folder / "empty.bas"));
}

TEST_F(FileStoreTest, AFailedWriteNeverDestroysTheOldContent) {
    Put("p.bas", "10 keep me\n");
    const RimDescriptor d = store->Open(store->GetHandle("p.bas"), 256);
    store->Write(d, "1 x\n", 4);
    const std::string huge(FileStore::FileSizeLimit, 'z');
    EXPECT_EQ(store->Write(d, huge.data(), static_cast<int32_t>(huge.size())), -1);
    EXPECT_EQ(store->Close(d, 1), -1);
    EXPECT_EQ(Get("p.bas"), "10 keep me\n");
    EXPECT_EQ(Entries(folder), 1u);  // no temporary file left behind
}

TEST_F(FileStoreTest, FindNextListsMatchingFilesInNameOrder) {
    for (const char* name : {"b.bas", "a.bas", "c.txt", "C.BAS", "z.bas"}) {
        Put(name, "x");
    }
    fs::create_directory(folder / "dir.bas");
    std::vector<std::string> found;
    for (RimHandle h = store->FindNext(-1, "*.bas"); h >= 0; h = store->FindNext(h, "*.bas")) {
        found.emplace_back(store->Name(h));
    }
    EXPECT_EQ(found, (std::vector<std::string>{"a.bas", "b.bas", "z.bas"}));
    EXPECT_EQ(store->Size(store->GetHandle("a.bas")), 1);
}

TEST_F(FileStoreTest, AnEmptyStoreListsNothing) { EXPECT_LT(store->FindNext(-1, "*.bas"), 0); }

TEST_F(FileStoreTest, HandlesStayTheSameForAName) {
    Put("a.bas", "1");
    const RimHandle first = store->GetHandle("a.bas");
    EXPECT_EQ(store->FindNext(-1, "*.bas"), first);
    EXPECT_EQ(store->GetHandle("a.bas"), first);
    EXPECT_STREQ(store->Name(first), "a.bas");
}

TEST_F(FileStoreTest, BadHandlesAndDescriptorsAreRefusedWithoutHarm) {
    char byte = 0;
    for (const RimHandle h : {static_cast<RimHandle>(-1), static_cast<RimHandle>(-32768), static_cast<RimHandle>(7),
                              static_cast<RimHandle>(32767)}) {
        EXPECT_EQ(store->Size(h), -1);
        EXPECT_EQ(store->Open(h, 256), -1);
        EXPECT_STREQ(store->Name(h), "");
        EXPECT_EQ(store->FindNext(h, "*.bas"), h < 0 ? store->FindNext(-1, "*.bas") : -1);
    }
    for (const RimDescriptor d : {static_cast<RimDescriptor>(-1), static_cast<RimDescriptor>(-128),
                                  static_cast<RimDescriptor>(15), static_cast<RimDescriptor>(127)}) {
        EXPECT_EQ(store->Read(d, &byte, 1), -1);
        EXPECT_EQ(store->Write(d, "x", 1), -1);
        EXPECT_EQ(store->Close(d, 1), -1);
    }
    const RimDescriptor d = store->Open(store->GetHandle("a.bas"), 256);
    EXPECT_EQ(store->Read(d, nullptr, 1), -1);
    EXPECT_EQ(store->Write(d, "x", -1), -1);
    EXPECT_EQ(store->Close(d, 1), 0);
    EXPECT_EQ(store->Close(d, 1), -1);  // closed twice
}

TEST_F(FileStoreTest, DescriptorsRunOutAndComeBack) {
    const RimHandle h = store->GetHandle("a.bas");
    std::vector<RimDescriptor> open;
    for (int i = 0; i < FileStore::DescriptorCount; ++i) {
        open.push_back(store->Open(h, 256));
        EXPECT_GE(open.back(), 0);
    }
    EXPECT_EQ(store->Open(h, 256), -1);
    store->Close(open.front(), 1);
    EXPECT_GE(store->Open(h, 256), 0);
}

TEST_F(FileStoreTest, DeleteReportsZeroOnlyWhenAFileWentAway) {
    Put("a.bas", "1");
    EXPECT_EQ(store->Delete("a.bas"), 0);
    EXPECT_FALSE(fs::exists(folder / "a.bas"));
    EXPECT_EQ(store->Delete("a.bas"), -1);
    fs::create_directory(folder / "d.bas");
    EXPECT_EQ(store->Delete("d.bas"), -1);
}

TEST_F(FileStoreTest, AStoreThatRefusesChangesKeepsEveryFileAndStillReads) {
    Put("a.bas", "1 old\n");
    store = std::make_unique<FileStore>(folder, true);
    EXPECT_EQ(Save("a.bas", {"2 new\n"}), -1);
    EXPECT_EQ(Save("b.bas", {}), -1);
    EXPECT_EQ(store->Delete("a.bas"), -1);
    EXPECT_EQ(Get("a.bas"), "1 old\n");
    EXPECT_EQ(Entries(folder), 1u);  // nothing created, not even a temporary file
    EXPECT_EQ(Load("a.bas"), "1 old\n");
    EXPECT_EQ(store->FindNext(-1, "*.bas"), store->GetHandle("a.bas"));
}

TEST_F(FileStoreTest, AFailedCommitSaysWhy) {
    Put("p.bas", "10 keep me\n");
    const RimDescriptor d = store->Open(store->GetHandle("p.bas"), 256);
    const std::string huge(FileStore::FileSizeLimit + 1, 'z');
    store->Write(d, huge.data(), static_cast<int32_t>(huge.size()));
    EXPECT_EQ(store->Close(d, 1), -1);
    EXPECT_EQ(store->TakeFailure(), "\"p.bas\" over the store's 1 MiB file limit");
    EXPECT_EQ(store->TakeFailure(), "");  // told once
    EXPECT_EQ(Save("q.bas", {"1 x\n"}), 0);
    EXPECT_EQ(store->TakeFailure(), "");
    store = std::make_unique<FileStore>(folder, true);
    EXPECT_EQ(Save("q.bas", {"2 y\n"}), -1);
    EXPECT_EQ(store->TakeFailure(), "\"q.bas\" store not writable");
}

TEST_F(FileStoreTest, HandlesAreReleasedWhenNothingHoldsThem) {
    Put("a.bas", "1");
    Put("b.bas", "2");
    // A find holds its handles while it goes and lets them go at its end, but
    // the last one it gave (still named after the end), until the next find.
    for (int round = 0; round < 3; ++round) {
        std::vector<std::string> found;
        for (RimHandle h = store->FindNext(-1, "*.bas"); h >= 0; h = store->FindNext(h, "*.bas")) {
            EXPECT_EQ(store->LiveHandles(), found.size() + 1);
            EXPECT_EQ(h, static_cast<RimHandle>(found.size()));  // numbered as before: 0, 1, ...
            found.emplace_back(store->Name(h));
        }
        EXPECT_EQ(found, (std::vector<std::string>{"a.bas", "b.bas"}));
        EXPECT_EQ(store->LiveHandles(), 1u);
        EXPECT_STREQ(store->Name(1), "b.bas");
    }
    // A find left before its end lets its handles go when the next one starts.
    EXPECT_EQ(store->FindNext(-1, "*.bas"), 0);
    EXPECT_EQ(store->LiveHandles(), 1u);
    EXPECT_LT(store->FindNext(-1, "*.none"), 0);
    EXPECT_EQ(store->LiveHandles(), 0u);
    // A save and a load: the handle lives until the descriptor is closed.
    EXPECT_EQ(Save("c.bas", {"3\n"}), 0);
    EXPECT_EQ(Load("c.bas"), "3\n");
    EXPECT_EQ(store->LiveHandles(), 0u);
    // A handle asked for and not used lives until its file is deleted.
    const RimHandle kept = store->GetHandle("a.bas");
    EXPECT_EQ(store->LiveHandles(), 1u);
    EXPECT_EQ(store->Delete("a.bas"), 0);
    EXPECT_EQ(store->LiveHandles(), 0u);
    EXPECT_STREQ(store->Name(kept), "");
    // Released numbers are given again, the lowest first.
    EXPECT_EQ(store->GetHandle("x.bas"), 0);
}

TEST_F(FileStoreTest, MoreFilesThanHandlesCanBeUsedOneAfterAnother) {
    for (int i = 0; i < FileStore::HandleLimit + 100; ++i) {
        const std::string name = "m" + std::to_string(i) + ".bas";
        const RimHandle h = store->GetHandle(name.c_str());
        ASSERT_GE(h, 0) << i;
        const RimDescriptor d = store->Open(h, 256);
        EXPECT_EQ(store->Size(h), 0);  // as a load of a missing file does: nothing is made
        store->Close(d, 1);
    }
    EXPECT_EQ(store->LiveHandles(), 0u);
}

// More files than handle numbers: every find lists them all, and neither finds
// nor saves between them use the numbers up.
TEST_F(FileStoreTest, FindsAndSavesNeverRunOutOfHandles) {
    std::vector<std::string> names;
    for (int i = 0; i < FileStore::HandleLimit + 233; ++i) {
        names.push_back("f" + std::to_string(i) + ".bas");
        Put(names.back(), "");
    }
    std::sort(names.begin(), names.end());
    for (int round = 0; round < 2; ++round) {
        std::vector<std::string> found;
        for (RimHandle h = store->FindNext(-1, "*.bas"); h >= 0; h = store->FindNext(h, "*.bas")) {
            found.emplace_back(store->Name(h));
            ASSERT_LE(found.size(), names.size());
        }
        EXPECT_EQ(found, names) << round;
        EXPECT_EQ(store->LiveHandles(), 1u);  // the last one given
        const std::string saved = "s" + std::to_string(round) + ".bas";
        EXPECT_EQ(Save(saved, {"10 print 1\n"}), 0) << round;
        EXPECT_EQ(Get(saved), "10 print 1\n");
        EXPECT_EQ(store->TakeFailure(), "");
        names.insert(std::upper_bound(names.begin(), names.end(), saved), saved);
    }
    // A save in the middle of a long find: the find reclaimed its earlier
    // handles, never the one it gave last.
    RimHandle h = store->FindNext(-1, "*.bas");
    for (int i = 0; i < FileStore::HandleLimit + 10; ++i) h = store->FindNext(h, "*.bas");
    const std::string current = store->Name(h);
    EXPECT_EQ(Save("middle.bas", {"1\n"}), 0);
    EXPECT_STREQ(store->Name(h), current.c_str());
    EXPECT_EQ(store->Name(store->FindNext(h, "*.bas")), *(std::upper_bound(names.begin(), names.end(), current)));
}

// Every number held (here by DbGetHandle without a descriptor): the save that
// gets no handle fails at its close and says why; the next gets one again.
TEST_F(FileStoreTest, ASaveThatGetsNoHandleFailsAndSaysWhy) {
    for (int i = 0; i < FileStore::HandleLimit; ++i) {
        ASSERT_GE(store->GetHandle(("h" + std::to_string(i)).c_str()), 0) << i;
    }
    EXPECT_LT(store->GetHandle("p.bas"), 0);
    EXPECT_EQ(store->TakeFailure(), "");  // not yet: only the save's close tells
    EXPECT_EQ(Save("p.bas", {"10 print 1\n"}), -1);
    EXPECT_EQ(store->TakeFailure(), "\"p.bas\" no file handle free");
    EXPECT_FALSE(fs::exists(folder / "p.bas"));
    // The refusal is told once, and only by the close right after it.
    EXPECT_EQ(store->Close(-1, 1), -1);
    EXPECT_EQ(store->TakeFailure(), "");
    EXPECT_LT(store->GetHandle("p.bas"), 0);
    EXPECT_GE(store->GetHandle("h7"), 0);  // a name that has a handle: no refusal left over
    EXPECT_EQ(store->Close(-1, 1), -1);
    EXPECT_EQ(store->TakeFailure(), "");
    // A file's use ends: its handle goes, and the save gets one.
    store->Close(store->Open(store->GetHandle("h7"), 256), 1);
    EXPECT_EQ(Save("p.bas", {"10 print 1\n"}), 0);
    EXPECT_EQ(Get("p.bas"), "10 print 1\n");
}

TEST_F(FileStoreTest, AFindWalksOneListingOfManyFiles) {
    std::vector<std::string> names;
    for (int i = 0; i < 10000; ++i) {
        names.push_back("f" + std::to_string(i) + ".bas");
        Put(names.back(), "");
    }
    Put("other.txt", "");
    std::sort(names.begin(), names.end());
    std::vector<std::string> found;
    for (RimHandle h = store->FindNext(-1, "*.bas"); h >= 0; h = store->FindNext(h, "*.bas")) {
        found.emplace_back(store->Name(h));
        ASSERT_LE(found.size(), names.size());
    }
    EXPECT_EQ(found, names);
}

TEST_F(FileStoreTest, AFindCanGoOnAfterAnyName) {
    for (const char* name : {"a.bas", "b.bas", "c.bas", "d.bas"}) {
        Put(name, "");
    }
    const RimHandle b = store->GetHandle("b.bas");
    EXPECT_STREQ(store->Name(store->FindNext(b, "*.bas")), "c.bas");
    const RimHandle first = store->FindNext(-1, "*.bas");
    EXPECT_STREQ(store->Name(first), "a.bas");
    EXPECT_STREQ(store->Name(store->FindNext(b, "*.bas")), "c.bas");  // not the step after a.bas
    // A file made during a find is not in its listing; the next find has it.
    Put("bb.bas", "");
    EXPECT_STREQ(store->Name(store->FindNext(store->GetHandle("c.bas"), "*.bas")), "d.bas");
    EXPECT_STREQ(store->Name(store->FindNext(store->GetHandle("b.bas"), "b*")), "bb.bas");
}

TEST(FileStoreMatchTest, Patterns) {
    const struct {
        const char* Pattern;
        const char* Name;
        bool Matches;
    } cases[] = {{"*.bas", "a.bas", true},  {"*.bas", ".bas", true},  {"*.bas", "a.bas.txt", false},
                 {"*.bas", "a.BAS", false}, {"*.bas", "abas", false}, {"?.bas", "ab.bas", false},
                 {"a*b*c", "aXbYc", true},  {"*", "", true},          {"", "a", false}};
    for (const auto& c : cases) {
        EXPECT_EQ(FileStore::Matches(c.Pattern, c.Name), c.Matches) << c.Pattern << " " << c.Name;
    }
}

}  // namespace
}  // namespace rimsim
