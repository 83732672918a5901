// Precedence, right-to-left grouping, wrapping and the cursor rules of the evaluator.
#include <gtest/gtest.h>

#include "Evaluator.h"
#include "TestCore.h"

namespace marigold::test {
namespace {

struct EvalCase {
    const char* text;
    int32_t value;
    std::size_t cursorEnd;  // where the cursor stops; SIZE_MAX: at the terminator
};
constexpr std::size_t AtEnd = static_cast<std::size_t>(-1);

void Check(const EvalCase& c, CoreRules rules) {
    TestCore t(rules);
    t.Var('a') = 5;
    const std::string text = c.text;
    t.core.ExpressionCursor = text.c_str();
    EXPECT_EQ(EvalExpression(t.core), c.value) << c.text;
    const std::size_t expected = c.cursorEnd == AtEnd ? text.size() : c.cursorEnd;
    EXPECT_EQ(static_cast<std::size_t>(t.core.ExpressionCursor - text.c_str()), expected) << c.text;
}

TEST(Evaluator, PrecedenceAndRightGrouping) {
    const EvalCase cases[] = {
        {"10-2-3", 11, AtEnd}, {"100/10/5", 50, AtEnd}, {"2*3*4", 24, AtEnd},  {"1+2*3", 7, AtEnd},
        {"(1+2)*3", 9, AtEnd}, {"1=1=1", 1, AtEnd},     {"2=2=2", 0, AtEnd},   {"1<2$3", 0, AtEnd},
        {"1<2<3", 0, AtEnd},   {"3>2>1", 1, AtEnd},     {"1<2=1", 1, AtEnd},   {"1+1=2", 1, AtEnd},
        {"2=1+1", 1, AtEnd},   {"1#2", 1, AtEnd},       {"3$3", 1, AtEnd},     {"3!4", 0, AtEnd},
        {"4!3", 1, AtEnd},     {"-5$-5", 1, AtEnd},     {"-2*3", -6, AtEnd},   {"-2-3", -5, AtEnd},
        {"2--3", 5, AtEnd},    {"--3", 3, AtEnd},       {"-(1+2)", -3, AtEnd}, {"7/2", 3, AtEnd},
        {"-7/2", -3, AtEnd},   {"7/-2", -3, AtEnd},     {"2*-3", -6, AtEnd},   {"(1+2]*3", 9, AtEnd},
        {"a+1", 6, AtEnd},     {"b", 0, AtEnd},         {"007", 7, AtEnd},     {"5x", 5, 1},
        {"2(3)", 2, 1},        {"5<>3", 0, 3},          {"2+*3", 2, 3},        {"1 + 2", 1, 1},
    };
    for (const auto& c : cases) Check(c, ConsoleRules());
}

TEST(Evaluator, WrapsAndDividesSafely) {
    const EvalCase cases[] = {
        {"2147483647+1", INT32_MIN, AtEnd},         {"65536*65536", 0, AtEnd},
        {"0-2147483647-2", INT32_MIN + 3, AtEnd},  // right grouping: 0-(2147483647-2)
        {"-2147483647-1", INT32_MIN, AtEnd},        {"5/0", 0, AtEnd},
        {"(0-2147483647-1)/-1", 2147483646, AtEnd},  // (0-(2147483647-1))/-1
        {"(-2147483647-1)/-1", INT32_MIN, AtEnd},   {"99999999999", INT32_MAX, AtEnd},
        {"-99999999999", -INT32_MAX, AtEnd},
    };
    for (const auto& c : cases) Check(c, ConsoleRules());
}

// The compiler runs a-(a/b)*b as one remainder step; it must give what the
// three operations give, at the edges of the division too.
TEST(Evaluator, TheRemainderStepIsTheIdiomItReplaces) {
    const int32_t values[] = {INT32_MIN, INT32_MIN + 1, -7, -3, -2, -1, 0, 1, 2, 3, 7, INT32_MAX - 1, INT32_MAX};
    for (const int32_t a : values) {
        for (const int32_t b : values) {
            EXPECT_EQ(SafeRemainder(a, b), WrapSub(a, WrapMul(SafeDiv(a, b), b))) << a << " " << b;
        }
    }
}

TEST(Evaluator, AFactorDueAtTheEndIsZeroAndTheCursorStaysOnTheTerminator) {
    const EvalCase cases[] = {
        {"", 0, AtEnd},   {"5+", 5, AtEnd},   {"-", 0, AtEnd},    {"(", 0, AtEnd},
        {"(5", 5, AtEnd}, {"2*(3", 6, AtEnd}, {"((((", 0, AtEnd}, {"1=", 0, AtEnd},
    };
    for (const auto& c : cases) Check(c, ConsoleRules());
}

TEST(Evaluator, HighCharacterCodesNameTheirOwnVariables) {
    TestCore t;
    t.core.Run.Variables[0xE9] = 42;
    const std::string text = "\xE9+1";
    t.core.ExpressionCursor = text.c_str();
    EXPECT_EQ(EvalExpression(t.core), 43);
}

TEST(Evaluator, DeepNestingStaysWithinTheText) {
    TestCore t;
    const std::string text = std::string(997, '(');
    t.core.ExpressionCursor = text.c_str();
    EXPECT_EQ(EvalExpression(t.core), 0);
    const std::string minuses = std::string(996, '-') + "7";
    t.core.ExpressionCursor = minuses.c_str();
    EXPECT_EQ(EvalExpression(t.core), 7);
}

TEST(Evaluator, TheHandheldConverterGivesTheSameValues) {
    CoreRules rules = ConsoleRules();
    rules.ConvertDigits = ConvertBase10Digits;
    for (const char* text : {"10-2-3", "007", "2147483647+1", "99999999999", "12x"}) {
        TestCore a;
        TestCore b(rules);
        a.core.ExpressionCursor = text;
        b.core.ExpressionCursor = text;
        EXPECT_EQ(EvalExpression(a.core), EvalExpression(b.core)) << text;
        EXPECT_EQ(a.core.ExpressionCursor, b.core.ExpressionCursor) << text;
    }
}

}  // namespace
}  // namespace marigold::test
