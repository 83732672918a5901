// The in-store rewrite of comparison pairs and the compaction into LineBuffer.
#include <gtest/gtest.h>

#include "Prepare.h"
#include "TestCore.h"

namespace marigold::test {
namespace {

struct PrepareCase {
    std::string stored;
    std::string storedAfter;
    std::string compacted;
    char lastChar;
};

// Each case uses a fresh TestCore, so no state carries between cases; for example, "x = y <= 3"
// becomes "x = y $  3" in the store ("<=" turns into "$" plus a blank), then compacts to "x=y$3"
// with length 5 and '3' last.
TEST(Prepare, RewritesInTheStoreAndCompacts) {
    const PrepareCase cases[] = {
        {"x = y <= 3", "x = y $  3", "x=y$3", '3'},
        {"x=y>=z", "x=y! z", "x=y!z", 'z'},
        {"x<>=y", "x# =y", "x#=y", 'y'},
        {"x < > y", "x < > y", "x<>y", 'y'},
        {"if x<>y then 5 rem \"q\"", "if x<>y then 5 rem \"q\"", "ifx<>ythen5rem\"q\"", '"'},
        {"rem x<>y", "rem x# y", "remx#y", 'y'},
        {"<><=>=", "# $ ! ", "#$!", '!'},
        {"<<>>", "<# >", "<#>", '>'},
        {" \t \t", " \t \t", "", '\0'},
        {"print  \"a  b\"  ", "print  \"a  b\"  ", "print\"a  b\"", '"'},
        {"print \"open  end ", "print \"open  end ", "print\"open  end ", ' '},
        {"next i   ", "next i   ", "nexti", 'i'},
        {"e", "e", "e", 'e'},
    };
    for (const auto& c : cases) {
        TestCore t;
        // PrepareStatement rewrites the text in place, so it gets a writable copy and the literal
        // stays intact for the failure message.
        std::string stored = c.stored;
        PrepareStatement(t.core, stored.data());
        EXPECT_EQ(stored, c.storedAfter) << c.stored;
        EXPECT_STREQ(t.core.LineBuffer, c.compacted.c_str()) << c.stored;
        EXPECT_EQ(t.core.StatementLength, c.compacted.size()) << c.stored;
        // LastChar indexes the last kept character; for a line of only blanks and tabs it lands on
        // the terminator.
        EXPECT_EQ(t.core.LineBuffer[t.core.LastChar], c.lastChar) << c.stored;
    }
}

// The first line leaves a quote open; the blanks in the second line are still dropped, so the open
// quote does not carry over.
TEST(Prepare, TheQuoteCountStartsAfreshForEveryLine) {
    TestCore t;
    std::string open = "print \"a b";
    PrepareStatement(t.core, open.data());
    std::string next = "x = 1";
    PrepareStatement(t.core, next.data());
    EXPECT_STREQ(t.core.LineBuffer, "x=1");
}

}  // namespace
}  // namespace marigold::test
