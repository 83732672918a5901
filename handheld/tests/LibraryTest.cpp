// The built Marigold40 library, read as a file: what it exports and imports,
// where its records lie, and every byte of them as the loader will see it.
#include <gtest/gtest.h>

#include <algorithm>
#include <set>
#include <string>
#include <vector>

#include "ElfFile.h"

namespace {

using Bytes = std::vector<uint8_t>;

class LibraryTest : public ::testing::Test {
protected:
    // Every test reads symbols or sections. A non-empty Error() stops the test here, before any of
    // them is used.
    void SetUp() override { ASSERT_EQ(library.Error(), ""); }

    // The records' byte layout is the device's in the i386 build only; a
    // native build has wider addresses.
    bool DeviceLayout() const { return library.Is32Bit(); }

    // A missing symbol fails the test and yields 0, so the comparisons that follow fail instead of
    // using an empty optional.
    uint64_t Address(const std::string& symbol) {
        const auto found = library.FindSymbol(symbol);
        EXPECT_TRUE(found.has_value()) << symbol;
        return found ? found->Value : 0;
    }

    // Little-endian 32-bit value at an address.
    static Bytes Word(uint32_t value) {
        // Lowest byte first. For example, 0x200 gives 00 02 00 00.
        return {static_cast<uint8_t>(value), static_cast<uint8_t>(value >> 8), static_cast<uint8_t>(value >> 16),
                static_cast<uint8_t>(value >> 24)};
    }

    elf::File library{MARIGOLD40_PATH};
};

TEST_F(LibraryTest, ExportsExactlyTheThreeRecords) {
    std::set<std::string> exported;
    // The filter keeps defined symbols (non-zero section index) that are not local (non-zero
    // binding) and have a name. Imports and local symbols are left out.
    for (const elf::Symbol& s : library.DynamicSymbols()) {
        if (s.SectionIndex != 0 && s.Binding != 0 && !s.Name.empty()) exported.insert(s.Name);
    }
    EXPECT_EQ(exported, (std::set<std::string>{"RimHeader", "_RimHeader", "_Ribbon"}));
    const auto header = library.FindSymbol("RimHeader");
    const auto alias = library.FindSymbol("_RimHeader");
    const auto ribbon = library.FindSymbol("_Ribbon");
    ASSERT_TRUE(header && alias && ribbon);
    EXPECT_EQ(header->Value, alias->Value);  // one and the same record
    if (DeviceLayout()) {
        // The sizes 24 and 17 hold only for the 32-bit layout. Elsewhere, the records hold wider
        // addresses.
        EXPECT_EQ(header->Size, 24U);
        EXPECT_EQ(ribbon->Size, 17U);
    }
}

TEST_F(LibraryTest, ImportsOnlyThePlatformModulesAndTheCLibrary) {
    const std::vector<std::string> needed = library.Needed();
    std::set<std::string> allowed{"RIMOS.EXE", "ribbon.dll", "libc.so.6"};
    for (const std::string& name : needed) {
        // Sanitizer runtimes are accepted, by prefix only, and only when the build is sanitized.
        const bool sanitizerRuntime =
            MARIGOLD_SANITIZED && (name.rfind("libasan.so", 0) == 0 || name.rfind("libubsan.so", 0) == 0);
        EXPECT_TRUE(allowed.count(name) == 1 || sanitizerRuntime) << name;
    }
    // Both platform modules must actually be imported, not just allowed.
    EXPECT_NE(std::find(needed.begin(), needed.end(), "RIMOS.EXE"), needed.end());
    EXPECT_NE(std::find(needed.begin(), needed.end(), "ribbon.dll"), needed.end());
}

TEST_F(LibraryTest, LoadingAndUnloadingRunNothing) {
    if (MARIGOLD_SANITIZED) GTEST_SKIP() << "a sanitized build registers its globals from a constructor";
    // DT_INIT, DT_FINI, DT_INIT_ARRAY, DT_FINI_ARRAY, DT_PREINIT_ARRAY
    const std::set<uint64_t> routines{12, 13, 25, 26, 32};
    // Any init or fini tag would make the loader run code when loading or unloading the library.
    for (const uint64_t tag : library.DynamicTags()) EXPECT_EQ(routines.count(tag), 0U) << "dynamic tag " << tag;
    // This makes sure a dynamic section was really read, so the loop above cannot pass with
    // nothing to check.
    EXPECT_FALSE(library.DynamicTags().empty());
}

TEST_F(LibraryTest, EachExportedRecordIsAloneInItsSection) {
    const struct {
        const char* Section;
        const char* Symbol;
        uint64_t Size;
    } cases[] = {{".version", "RimHeader", 24}, {".rimdep", "_Ribbon", 17}};
    for (const auto& c : cases) {
        const auto section = library.SectionNamed(c.Section);
        ASSERT_TRUE(section.has_value()) << c.Section;
        // Each section must be exactly as large as its record and start at the record's address,
        // so nothing else shares the section.
        EXPECT_EQ(section->Size, DeviceLayout() ? c.Size : library.FindSymbol(c.Symbol)->Size) << c.Section;
        EXPECT_EQ(section->Address, Address(c.Symbol)) << c.Section;
    }
}

TEST_F(LibraryTest, HeaderPointsToTheEntryTheNameAndThe3000BehindIt) {
    if (!DeviceLayout()) GTEST_SKIP() << "the device's record layout is that of the i386 build";
    const uint64_t header = Address("RimHeader");
    // The layout is a four-byte marker at 0, a pointer to the entry at 8, a word at 12, a pointer
    // to the name at 16 and a pointer at 20.
    const Bytes bytes = library.Bytes(header, 24);
    ASSERT_EQ(bytes.size(), 24U);
    EXPECT_EQ(Bytes(bytes.begin(), bytes.begin() + 8), (Bytes{0xff, 0xff, 0xff, 0xff, 'R', 'I', 'M', 0}));
    EXPECT_EQ(Bytes(bytes.begin() + 12, bytes.begin() + 16), Word(0x200));
    EXPECT_EQ(library.Pointer(header + 8), Address("ApplicationEntry"));
    const auto name = library.Pointer(header + 16);
    const auto after = library.Pointer(header + 20);
    ASSERT_TRUE(name && after);
    // "Marigold 40" with its zero is 12 bytes, so the second pointer lands right behind the name.
    // The bytes there, b8 0b 00 00, read little-endian as 0x0bb8, which is 3000.
    EXPECT_EQ(*after, *name + 12);
    EXPECT_EQ(library.Bytes(*name, 16),
              (Bytes{'M', 'a', 'r', 'i', 'g', 'o', 'l', 'd', ' ', '4', '0', 0, 0xb8, 0x0b, 0x00, 0x00}));
}

TEST_F(LibraryTest, RibbonRecordNamesItsModuleAndItself) {
    if (!DeviceLayout()) GTEST_SKIP() << "the device's record layout is that of the i386 build";
    const uint64_t ribbon = Address("_Ribbon");
    const Bytes bytes = library.Bytes(ribbon, 17);
    ASSERT_EQ(bytes.size(), 17U);
    // The record's first word is its own address.
    EXPECT_EQ(library.Pointer(ribbon), ribbon);
    EXPECT_EQ(Bytes(bytes.begin() + 4, bytes.end()),
              (Bytes{0x19, 0x01, 0x02, 0x00, 0x00, 0x00, 'R', 'i', 'b', 'b', 'o', 'n', 0}));
}

TEST_F(LibraryTest, IconDescriptorAndBitmap) {
    if (!DeviceLayout()) GTEST_SKIP() << "the device's record layout is that of the i386 build";
    const uint64_t icon = Address("ApplicationIcon");
    // Six bytes come first, then a pointer to the bitmap at offset 6.
    EXPECT_EQ(library.Bytes(icon, 6), (Bytes{1, 0, 16, 0, 16, 0}));
    const auto bitmap = library.Pointer(icon + 6);
    ASSERT_TRUE(bitmap.has_value());
    EXPECT_EQ(*bitmap, Address("IconBitmap"));
    EXPECT_EQ(library.Bytes(*bitmap, 32),
              (Bytes{0xe0, 0x07, 0x10, 0x08, 0xc8, 0x17, 0x8c, 0x21, 0x0c, 0x2e, 0x1e, 0x5f, 0x3e, 0x40, 0x7e, 0xe0,
                     0xfe, 0xff, 0xb6, 0x7f, 0xde, 0x60, 0x6c, 0x2d, 0xac, 0x36, 0x28, 0x18, 0xf0, 0x0f, 0xe0, 0x07}));
}

TEST_F(LibraryTest, AlertTemplate) {
    // This record holds no address, so its bytes are compared on every build, with no layout skip.
    EXPECT_EQ(library.Bytes(Address("AlertTemplate"), 9),
              (Bytes{0x32, 0x01, 0x01, 0x01, 0x0a, 0x01, 0x02, 0x02, 0x00}));
}

TEST_F(LibraryTest, FontRecordGlyphsNameAndOffsets) {
    if (!DeviceLayout()) GTEST_SKIP() << "the device's record layout is that of the i386 build";
    const uint64_t record = Address("BoldAscii4x6Record");
    // 14 bytes: six bytes of header, then two 4-byte pointers at offsets 6 and 10.
    EXPECT_EQ(library.FindSymbol("BoldAscii4x6Record")->Size, 14U);
    EXPECT_EQ(library.Bytes(record, 6), (Bytes{0x00, 0x20, 0x7f, 0x06, 0x06, 0x04}));
    const auto glyphs = library.Pointer(record + 6);
    const auto offsets = library.Pointer(record + 10);
    ASSERT_TRUE(glyphs && offsets);

    // 96 glyphs of four bytes, for codes 0x20 to 0x7f, make 384 bytes. The 14-byte name with its
    // zero follows them.
    const Bytes data = library.Bytes(*glyphs, 384 + 14);
    ASSERT_EQ(data.size(), 398U);
    const struct {
        int Code;
        Bytes Columns;
    } listed[] = {
        {0x20, {0x00, 0x00, 0x00, 0x00}}, {0x21, {0x00, 0x17, 0x00, 0x00}}, {0x23, {0x0a, 0x1f, 0x1f, 0x0a}},
        {0x30, {0x1f, 0x11, 0x1f, 0x00}}, {0x41, {0x1f, 0x05, 0x1f, 0x00}}, {0x51, {0x1f, 0x31, 0x2f, 0x00}},
        {0x67, {0x2e, 0x2a, 0x3e, 0x00}}, {0x69, {0x00, 0x1d, 0x00, 0x00}}, {0x7d, {0x00, 0x11, 0x1b, 0x04}},
        {0x7f, {0x1c, 0x13, 0x1c, 0x00}},
    };
    for (const auto& g : listed) {
        // The glyph for a code starts 4 * (code - 0x20) bytes in. For example, 0x41 starts at 132.
        const auto at = data.begin() + 4 * (g.Code - 0x20);
        EXPECT_EQ(Bytes(at, at + 4), g.Columns) << std::hex << g.Code;
    }
    EXPECT_EQ(std::string(data.begin() + 384, data.end()), std::string("Bold_ascii4x6\0", 14));

    const Bytes table = library.Bytes(*offsets, 97 * 2);
    ASSERT_EQ(table.size(), 194U);
    // 97 little-endian 16-bit entries, where entry i is 4 * i. Entry 96 is therefore 384, where
    // the last glyph ends.
    for (int i = 0; i <= 96; ++i) {
        EXPECT_EQ(table[2 * static_cast<std::size_t>(i)] | table[2 * static_cast<std::size_t>(i) + 1] << 8, 4 * i) << i;
    }
}

}  // namespace
