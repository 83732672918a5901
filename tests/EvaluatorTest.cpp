// Precedence, right-to-left grouping, wrapping and the cursor rules of the evaluator.
#include <gtest/gtest.h>

#include <algorithm>
#include <cstring>
#include <iterator>
#include <random>
#include <vector>

#include "Evaluator.h"
#include "ExpressionScan.h"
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

// The code writers divide by a constant through MagicOf's multiplier: it
// must give SafeDiv's and SafeRemainder's values for every divisor it takes
// and every dividend. Every divisor of magnitude up to 5,000, those around
// each power of two, the ends, and many random ones of every size, each over
// the edge dividends, the multiples of the divisor nearest them and around
// zero (where truncation and flooring part), and random ones.
TEST(Evaluator, DivisionByAMagicMultiplierIsTheLanguagesDivision) {
    std::vector<int32_t> divisors = {INT32_MIN, INT32_MIN + 1, INT32_MAX, INT32_MAX - 1, 641, -641, 10, -10, 7, -7};
    for (int32_t d = -5000; d <= 5000; ++d) divisors.push_back(d);
    for (unsigned k = 2; k <= 31; ++k) {
        const int64_t power = int64_t{1} << k;
        for (const int64_t d : {power - 1, power + 1, power - 3, power + 3, 1 - power, -1 - power}) {
            if (d >= INT32_MIN && d <= INT32_MAX) divisors.push_back(static_cast<int32_t>(d));
        }
    }
    std::mt19937 random(641);
    for (int i = 0; i < 20000; ++i) divisors.push_back(static_cast<int32_t>(random()) >> (random() % 32));
    for (const int32_t b : divisors) {
        if (!IsMagicDivisor(b)) {
            unsigned shift = 0;
            ASSERT_TRUE(b == 0 || b == 1 || b == -1 || IsPow2Divisor(b, shift)) << b;  // every other has its form
            continue;
        }
        const DivisorMagic magic = MagicOf(b);
        ASSERT_GE(magic.Shift, 32) << b;
        ASSERT_LE(magic.Shift, 62) << b;
        std::vector<int64_t> dividends = {INT32_MIN, INT32_MIN + 1, INT32_MAX, INT32_MAX - 1, 0, 1, -1};
        const int64_t magnitude = b < 0 ? -static_cast<int64_t>(b) : b;
        for (const int64_t edge : {int64_t{INT32_MIN}, int64_t{INT32_MAX}, int64_t{0}}) {
            const int64_t multiple = edge / magnitude * magnitude;
            for (const int64_t q : {multiple - magnitude, multiple, multiple + magnitude}) {
                for (const int64_t n : {q - 1, q, q + 1}) dividends.push_back(n);
            }
        }
        for (int i = 0; i < 40; ++i) dividends.push_back(static_cast<int32_t>(random()) >> (random() % 32));
        for (const int64_t wide : dividends) {
            if (wide < INT32_MIN || wide > INT32_MAX) continue;
            const auto n = static_cast<int32_t>(wide);
            const int32_t quotient = DivideMagic(n, magic);
            ASSERT_EQ(b < 0 ? WrapSub(0, quotient) : quotient, SafeDiv(n, b)) << n << " / " << b;
            ASSERT_EQ(RemainderMagic(n, magic, Magnitude(b)), SafeRemainder(n, b)) << n << " rem " << b;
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

// The scanning back end reads with the evaluator's cursor moves and, where
// only constants go in, knows the evaluator's value.
TEST(ExpressionScan, StopsWhereTheEvaluatorStopsWithItsValue) {
    // Variables in the place of a factor: a, "*" and ">"; the rest is constants only.
    for (const char* text :
         {"10-2-3", "100/10/5", "-(1+2)", "2--3", "(1+2]*3", "5x",   "2(3)",  "5<>3", "2+*3", "1 + 2",
          "",       "5+",       "-",      "(",    "2*(3",    "((((", "1<2$3", "007",  "7/-2", "a+1"}) {
        TestCore t;
        t.core.ExpressionCursor = text;
        const int32_t value = EvalExpression(t.core);
        const ExpressionScan scan = ScanExpression(text, 0, ConvertDecimalDigits);
        EXPECT_EQ(scan.End, static_cast<std::size_t>(t.core.ExpressionCursor - text)) << text;
        const ScannedValue& root = scan.Values[static_cast<std::size_t>(scan.Root)];
        const std::string withVariables[] = {"5<>3", "2+*3", "a+1"};
        EXPECT_NE(root.Known,
                  std::find(std::begin(withVariables), std::end(withVariables), text) != std::end(withVariables))
            << text;
        if (root.Known) {
            EXPECT_EQ(root.Value, value) << text;
        }
    }
}

// Where values start and end: a group with its parentheses, a negation with
// its "-", and what closed a "(".
TEST(ExpressionScan, RecordsWhereEachValueStandsAndWhereTheTextRanOut) {
    struct Case {
        const char* text;
        std::size_t start, end;  // the whole expression's value
        char closer;             // of the outermost group, if the value is one
        bool missing;            // some factor was due at the text's end
    };
    const Case cases[] = {
        {"-(1+2)*3", 0, 8, 0, false}, {"(1+2]*3", 0, 7, 0, false}, {"((7))", 0, 5, ')', false},
        {"(1+2", 0, 4, '\0', false},  {"2*(3", 0, 4, 0, false},    {"x+", 0, 2, 0, true},
        {"--4", 0, 3, 0, false},      {"(1+)", 0, 4, '\0', false}, {"", 0, 0, 0, true},
    };
    for (const Case& c : cases) {
        const ExpressionScan scan = ScanExpression(c.text, 0, ConvertDecimalDigits);
        const ScannedValue& root = scan.Values[static_cast<std::size_t>(scan.Root)];
        EXPECT_EQ(root.Start, c.start) << c.text;
        EXPECT_EQ(root.End, c.end) << c.text;
        if (root.Grouped) {
            EXPECT_EQ(root.Closer, c.closer) << c.text;
        }
        bool missing = false;
        for (const ScannedValue& v : scan.Values) missing = missing || v.Shape == ScannedValue::Form::Missing;
        EXPECT_EQ(missing, c.missing) << c.text;
    }
    // In (1+2]*3 the group closed by "]" spans its "(" to the "]".
    const ExpressionScan scan = ScanExpression("(1+2]*3", 0, ConvertDecimalDigits);
    const ScannedValue& root = scan.Values[static_cast<std::size_t>(scan.Root)];
    const ScannedValue& group = scan.Values[static_cast<std::size_t>(root.Left)];
    EXPECT_TRUE(group.Grouped);
    EXPECT_EQ(group.Closer, ']');
    EXPECT_EQ(group.Start, 0U);
    EXPECT_EQ(group.End, 5U);
    EXPECT_EQ(root.Value, 9);
}

}  // namespace
}  // namespace marigold::test
