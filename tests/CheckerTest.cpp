// The checker: what it says of the common slips, its silence on correct
// programs, and its findings held against what the core does when it runs
// generated programs.
#include <gtest/gtest.h>

#include <algorithm>
#include <filesystem>
#include <random>
#include <string>
#include <vector>

#include "CheckClaims.h"
#include "Checker.h"
#include "Grammar.h"
#include "TestFiles.h"

namespace marigold::test {
namespace {

using console::CheckProgramText;
using console::Finding;
using console::FindingKind;

// Joins the findings' texts with a newline after each, so no findings give "" and every test can
// compare one string; a mismatch then shows all the texts at once.
std::string Texts(const std::vector<Finding>& findings) {
    std::string out;
    for (const Finding& f : findings) out += f.text + "\n";
    return out;
}

// Each slip as the checker explains it: what the run does, in the text as written.
TEST(Checker, SaysWhatTheRunDoesInTheUsersOwnText) {
    // One program, and the whole text of the findings expected for it, each ending in "\n"; ""
    // means the checker must say nothing.
    struct Case {
        const char* program;
        const char* findings;
    };
    const Case cases[] = {
        {"10 print \"sum is \";a+b\n",
         "line 10: print with a quote prints the text up to its last character: sum is \";a+\n"},
        {"10 print \"Total: \" x\n",
         "line 10: print with a quote prints the text up to its last character: Total: \"\n"},
        {"10 print \"hi \" + n$\n", "line 10: print with a quote prints the text up to its last character: hi \"+n\n"},
        {"10 print \"abc\n",
         "line 10: print with a quote prints the text up to its last character (the closing double quote is "
         "missing): ab\n"},
        {"10 d=rnd(6)+1\n",
         "line 10: the bound of rnd is everything after it, '(6)+1', not just the value in parentheses: it is 7; d "
         "gets 1 to 8\n"},
        {"10 x = rnd(6) * 2\n",
         "line 10: the bound of rnd is everything after it, '(6) * 2', not just the value in parentheses: it is 12; "
         "x gets 1 to 13\n"},
        {"10 d=rnd(6)*n\n",
         "line 10: the bound of rnd is everything after it, '(6)*n', not just the value in parentheses: write the "
         "arithmetic on a line of its own\n"},
        {"10 x=2-1+1\n", "line 10: '2-1+1' groups from the right: it is 2-(1+1) = 0, not (2-1)+1 = 2; x becomes 0\n"},
        {"10 print 10 - 2 - 3\n",
         "line 10: '10 - 2 - 3' groups from the right: it is 10-(2-3) = 11, not (10-2)-3 = 5; it prints 11\n"},
        {"10 print 100/10/5\n",
         "line 10: '100/10/5' groups from the right: it is 100/(10/5) = 50, not (100/10)/5 = 2; it prints 50\n"},
        {"10 x=x*10/3\n", "line 10: 'x*10/3' groups from the right: it is x*(10/3), not (x*10)/3\n"},
        {"10 if a-b+c>0 then 10\n", "line 10: 'a-b+c' groups from the right: it is a-(b+c), not (a-b)+c\n"},
        {"10 x=3: print y\n", "line 10: one statement per line: ': print y' is ignored; x becomes 3\n"},
        {"10 goto start\n20 end\n",
         "line 10: 'start' is read as the variable 's' (names are one letter; there are no functions or labels): "
         "'tart' after it is ignored\n"},
        {"10 print abs(-3)\n",
         "line 10: 'abs' is read as the variable 'a' (names are one letter; there are no functions or labels): "
         "'bs(-3)' after it is ignored\n"},
        {"10 print\n", "line 10: the value is missing: it counts as 0; it prints 0\n"},
        {"10 print 5 ' five\n20 x=1+2 ' three\n", ""},
        {"10 next j\n",
         "line 10: next j without a for of 'j' in the program: it adds 1 to j and loops by whatever an earlier run's "
         "for left\n"},
        {"10 x = 1 +\n", "line 10: '1 +' ends where a value is due: the missing value counts as 0; x becomes 1\n"},
        {"10 print (1 + 2\n", "line 10: the '(' in '(1 + 2' is not closed by ')'; it prints 3\n"},
        {"10 goto 15\n20 end\n", "line 10: there is no line 15: the run goes on at line 20\n"},
        {"10 goto 9999\n", "line 10: there is no line 9999 or above: the run ends there\n"},
        {"10 if x <> 1 then 15\n20 end\n", "line 10: there is no line 15: the run goes on at line 20\n"},
        {"10 gosub 20000\n", "line 10: jump to line 20000, outside 0 to 9999: the run stops with a message\n"},
        {"10 for i=1 to 3\n20 print i\n",
         "line 10: for i has no next i that the run can reach after it: the lines after it run once, not as a "
         "loop\n"},
        {"10 for i=1 to 3\n20 for j=1 to 3\n30 next i\n40 next j\n",
         "line 30: the loops cross: next i closes the for i of line 10 inside the loop of for j (line 20, next j at "
         "line 40): next i goes back to line 20 each time\n"},
        {"10 gosub 100\n20 print 1\n100 print 2\n110 return\n",
         "line 100: the subroutine that gosub at line 10 calls is also reached from line 20 right before it, with "
         "no gosub pending: its return at line 110 then stops the run with \"return without gosub\" (an end before "
         "line 100 keeps the run out)\n"},
        {"10 x=1\n20 next i\n30 for i=1 to 3\n40 print i\n50 next i\n",
         "line 20: next i can run before any for i (the first is at line 30): it then uses the limit and loop line "
         "left by an earlier run\n"},
    };
    // The joined text is compared whole, so an extra finding, a missing one or a different order
    // fails as surely as a wrong word.
    for (const Case& c : cases) EXPECT_EQ(Texts(CheckProgramText(c.program)), c.findings) << c.program;
}

// False findings are defects: the examples, our benchmark programs and a
// set of correct programs of different shapes get none.
TEST(Checker, IsSilentOnCorrectPrograms) {
    namespace fs = std::filesystem;
    std::vector<fs::path> files;
    // Every file in these two folders is checked whatever its name; the benchmark folder below is
    // filtered by suffix.
    for (const char* folder : {MARIGOLD_EXAMPLES, MARIGOLD_CHECK_CLEAN}) {
        for (const auto& entry : fs::directory_iterator(folder)) files.push_back(entry.path());
    }
    for (const auto& entry : fs::directory_iterator(MARIGOLD_BENCH_PROGRAMS)) {
        if (entry.path().string().ends_with(".marigold.bas")) files.push_back(entry.path());
    }
    // Keeps the loop below from passing with nothing in it when a folder path is wrong or empty:
    // at least 20 files must be found.
    ASSERT_GE(files.size(), 20U);
    for (const fs::path& file : files) {
        EXPECT_EQ(Texts(CheckProgramText(ReadWholeFile(file))), "") << file;
    }
}

// ---- Generated programs ----

// A case the generator planted: the checker must report it at its line.
struct Planted {
    int32_t line;
    FindingKind kind;
};

// Programs of assignments, prints, loops, forward jumps and subroutines,
// correct unless a slip is planted. Each slip comes from a small family
// with random constants and blanks.
class ProgramGenerator {
public:
    // The seed fixes the whole sequence of programs, so a failing program comes back on every run.
    explicit ProgramGenerator(uint32_t seed) : random_(seed) {}

    // Resets all per-program state first, so one generator can make many programs. Lines are
    // numbered from 10 in steps of 10; gosub statements are written last, once the subroutines'
    // line numbers are known. The slips planted are handed back through `planted`.
    std::string Program(bool plant, std::vector<Planted>& planted) {
        lines_.clear();
        gosubs_.clear();
        planted_.clear();
        nextBeforeFor_ = 0;
        number_ = 10;
        plant_ = plant;
        // Two to six top-level blocks.
        const int blocks = 2 + Pick(5);
        for (int b = 0; b < blocks; ++b) Block(0);
        // A third of planting programs get one more slip after the main blocks, on top of any
        // planted inside Block.
        if (plant_ && Pick(3) == 0) Slip();
        // The subroutines after the main part, kept out of it by an end, unless
        // a fall into the first one is planted.
        const bool fallInto = plant_ && !gosubs_.empty() && Pick(3) == 0;
        if (!fallInto) Line("end");
        std::vector<int32_t> entries;
        // Subroutines are made only when some gosub placeholder exists: one or two of them.
        const int subroutines = gosubs_.empty() ? 0 : 1 + Pick(2);
        for (int s = 0; s < subroutines; ++s) {
            // Rounds up to the next hundred, so each subroutine starts past every line before it:
            // number_ 130 gives 200, and 200 gives 300.
            number_ = (number_ / 100 + 1) * 100;
            entries.push_back(number_);
            // With the end left out, the last line of the main part runs straight on into this
            // first subroutine.
            if (fallInto && s == 0) planted_.push_back(Planted{number_, FindingKind::FallIntoSubroutine});
            const int body = 1 + Pick(3);
            for (int k = 0; k < body; ++k) Line(Assignment());
            Line("return");
        }
        // Points the first gosub at subroutine 0, so the subroutine fallen into is also one that a
        // gosub calls, which is the case this finding is about.
        if (fallInto) gosubs_.front().second = 0;  // the subroutine fallen into is also called
        for (const auto& [index, which] : gosubs_) {
            // `which` is 0 or 1; the modulo keeps it in range when only one subroutine was made:
            // which 1 with one entry takes entries[0].
            lines_[index].second = "gosub " + std::to_string(entries[static_cast<std::size_t>(which) % entries.size()]);
        }
        std::string text;
        for (const auto& [number, statement] : lines_) text += std::to_string(number) + " " + statement + "\n";
        planted = planted_;
        return text;
    }

private:
    // Uniform over 0 to n-1 inclusive; n must be at least 1.
    int Pick(int n) { return std::uniform_int_distribution<int>(0, n - 1)(random_); }
    // Only the letters a to h, apart from the loop variables i and j and the letters the slips
    // use.
    std::string Var() { return std::string(1, "abcdefgh"[Pick(8)]); }
    // Inclusive at both ends: Num(1, 9) picks from nine values.
    std::string Num(int low, int high) { return std::to_string(low + Pick(high - low + 1)); }
    // Blanks as people type them, or none.
    std::string Sp() { return Pick(3) == 0 ? " " : ""; }

    // Returns the number the statement was given, which a planted slip records as its line.
    int32_t Line(const std::string& statement) {
        lines_.emplace_back(number_, statement);
        number_ += 10;
        return number_ - 10;
    }

    // Expressions for programs without a slip, which must draw no finding at all; case 2 puts the
    // first subtraction in parentheses, so the chain has only one reading.
    std::string Expression() {
        switch (Pick(10)) {
        case 0: return Var() + Sp() + "+" + Sp() + Num(1, 9);
        case 1: return Var() + "*" + Num(2, 5) + "+" + Var();
        case 2: return "(" + Var() + "-" + Var() + ")-" + Num(1, 9);
        case 3: return Var() + Sp() + "-" + Sp() + "(" + Var() + "+" + Var() + ")";
        case 4: return Var() + "+" + Var() + "*2-1";
        case 5: return Num(0, 999);
        case 6: return "(" + Var() + "*3)/2";
        case 7: return "-" + Var();
        case 8: return Var() + "-" + Var();
        default: return Var() + "/" + Num(2, 9);
        }
    }
    std::string Assignment() { return Var() + Sp() + "=" + Sp() + Expression(); }

    // Pick(9) reaches the default case, a for loop, only below depth 2; at depth 2 Pick(6) stops
    // at case 5, so Block's own loops nest at most two deep and use only i and j.
    void Block(int depth) {
        // In a planting program a sixth of the blocks, at any depth, become a slip instead.
        if (plant_ && Pick(6) == 0) {
            Slip();
            return;
        }
        switch (Pick(depth < 2 ? 9 : 6)) {
        case 0:
        case 1: Line(Assignment()); break;
        case 2: Line("print " + Expression()); break;
        case 3: Line("print \"" + std::string(Pick(2) == 0 ? "hello, world" : "a  b") + "\""); break;
        case 4: {
            // A forward jump over the next block.
            const std::size_t at = lines_.size();
            // A placeholder: the jump's target is known only once the block it skips has been
            // generated.
            Line("");
            Block(depth);
            // number_ is now the number after the skipped block's last line, so the jump lands
            // just past it.
            lines_[at].second = "if " + Var() + Sp() + ">" + Sp() + Num(0, 9) + " then " + std::to_string(number_);
            break;
        }
        case 5:
            // Records the line's index and which subroutine it calls; the statement itself is
            // written at the end of Program.
            gosubs_.emplace_back(lines_.size(), Pick(2));
            Line("");
            break;
        default: {
            // Depth is 0 or 1 here, so the variable is i or j.
            const std::string v(1, "ijk"[depth]);
            Line("for " + v + Sp() + "=" + Sp() + "1 to " + Num(1, 4));
            const int body = 1 + Pick(3);
            for (int k = 0; k < body; ++k) Block(depth + 1);
            Line("next " + v);
            break;
        }
        }
    }

    // One silent misreading.
    void Slip() {
        // Keeps the number Line gave the statement with its kind, so the test can look for a
        // finding at exactly that line.
        const auto plant = [&](FindingKind kind, const std::string& statement) {
            planted_.push_back(Planted{Line(statement), kind});
        };
        // Thirteen families drawn evenly; some add plain lines around the one planted.
        switch (Pick(13)) {
        case 0: plant(FindingKind::PrintText, "print \"sum is \"" + Sp() + ";" + Var() + "+" + Var()); break;
        case 1:
            plant(FindingKind::RandomBound, Var() + "=rnd(" + Num(2, 20) + ")" + Sp() + "+" + Sp() + Num(1, 3));
            break;
        case 2: plant(FindingKind::RandomBound, Var() + "=rnd(6)*" + Num(2, 9)); break;
        case 3: {
            // A chain whose two readings differ.
            int32_t a = 0;
            int32_t b = 0;
            int32_t c = 0;
            BinaryOp op = BinaryOp::Subtract;
            // Redraws until the two groupings differ: 100-5-3 gives 100-(5-3) = 98 against
            // (100-5)-3 = 92 and is kept, while 12/2/1 gives 6 both ways and is drawn again.
            do {
                op = Pick(2) == 0 ? BinaryOp::Subtract : BinaryOp::Divide;
                a = 10 + Pick(500);
                b = 1 + Pick(20);
                c = 1 + Pick(9);
            } while (Apply(op, a, Apply(op, b, c)) == Apply(op, Apply(op, a, b), c));
            const std::string sign = op == BinaryOp::Subtract ? "-" : "/";
            plant(FindingKind::RightGrouping,
                  Var() + "=" + std::to_string(a) + Sp() + sign + Sp() + std::to_string(b) + sign + std::to_string(c));
            break;
        }
        // No other line of the generator uses q, so no next q can close this loop.
        case 4: plant(FindingKind::ForWithoutNext, "for q=1 to " + Num(1, 3)); break;
        case 5: {
            // next m inside the loop of n crosses the loops; only the next m line is recorded as
            // the slip.
            Line("for m=1 to 2");
            Line("for n=1 to 2");
            plant(FindingKind::CrossedLoops, "next m");
            Line("next n");
            break;
        }
        case 6: {
            // A variable of its own each time: after one for w has run, a later next w is fine.
            if (nextBeforeFor_ == 3) break;
            const std::string v(1, "wvu"[nextBeforeFor_++]);
            plant(FindingKind::NextBeforeFor, "next " + v);
            Line("for " + v + "=1 to 2");
            Line("next " + v);
            break;
        }
        case 7: plant(FindingKind::IgnoredText, Var() + "=" + Num(1, 9) + ":" + Sp() + "print " + Var()); break;
        case 8:
            // A line that is not there: the next line's number plus 5.
            plant(FindingKind::NoLine, "if " + Var() + ">99999 then " + std::to_string(number_ + 15));
            break;
        case 9: plant(FindingKind::MissingValue, "print " + Num(1, 9) + Sp() + "+"); break;
        case 10: plant(FindingKind::RandomByFourthChar, Var() + "=-n*" + Num(2, 5)); break;
        case 11: plant(FindingKind::IgnoredText, "print abs(" + Sp() + "-" + Num(1, 9) + ")"); break;
        default: plant(FindingKind::ThenStatement, "if " + Var() + ">5 then print " + Var()); break;
        }
    }

    std::mt19937 random_;
    std::vector<std::pair<int32_t, std::string>> lines_;
    std::vector<std::pair<std::size_t, int>> gosubs_;  // the line's index, which subroutine
    std::vector<Planted> planted_;
    // The number the next Line call gives.
    int32_t number_ = 10;
    // How many of the letters "wvu" have been used for next-before-for slips in this program, 0 to
    // 3.
    int nextBeforeFor_ = 0;
    bool plant_ = false;
};

// Every claim a finding makes is what the core shows when it runs the
// program; a program with a planted slip is never called clean, and one
// without is.
TEST(Checker, FindingsHoldAgainstRunsOfGeneratedPrograms) {
    ScratchDir dir;
    const std::string file = (dir / "generated.bas").string();
    // A fixed seed, so the same 400 programs are checked on every run.
    ProgramGenerator generator(20261213);
    int plantedPrograms = 0;
    for (int n = 0; n < 400; ++n) {
        std::vector<Planted> planted;
        // Odd n ask for slips and even n do not; a program asked for slips can still come out with
        // none, since each plant is by chance, and it then goes through the branch for programs
        // without a slip.
        const std::string program = generator.Program(n % 2 == 1, planted);
        WriteWholeFile(file, program);
        const std::vector<Finding> findings = CheckProgramText(program);
        // Each finding's claims must match what the run of the written file shows, whether or not
        // a slip was planted; "" means nothing was contradicted.
        EXPECT_EQ(fuzz::VerifyClaims(file, findings), "") << program;
        if (planted.empty()) {
            EXPECT_EQ(Texts(findings), "") << program;
            continue;
        }
        ++plantedPrograms;
        // A planted slip counts as found only by a finding of the same kind on the same line;
        // further findings are allowed here as long as their claims hold.
        for (const Planted& p : planted) {
            const bool found = std::any_of(findings.begin(), findings.end(), [&](const Finding& f) {
                return f.programLine == p.line && f.kind == p.kind;
            });
            EXPECT_TRUE(found) << "planted at line " << p.line << " in\n" << program << "found\n" << Texts(findings);
        }
    }
    // More than 100 of the 200 programs asked for slips must actually carry one, so the checks
    // above do not pass by being skipped.
    EXPECT_GT(plantedPrograms, 100);
}

// A claim that the run contradicts is caught: the verifier is not a yes-sayer.
TEST(Checker, AClaimTheRunContradictsIsCaught) {
    ScratchDir dir;
    const std::string file = (dir / "claims.bas").string();
    WriteWholeFile(file, "10 print 10-2-3\n20 d=rnd(6)+1\n30 goto 35\n40 end\n50 print \"a\";b\n");
    std::vector<Finding> findings = CheckProgramText(ReadWholeFile(file));
    ASSERT_EQ(findings.size(), 4U);
    EXPECT_EQ(fuzz::VerifyClaims(file, findings), "");
    // Copies the findings, alters one claim in the copy, and is true when the verifier then
    // reports a contradiction.
    const auto contradicted = [&](std::size_t which, const auto& change) {
        std::vector<Finding> changed = findings;
        change(changed[which].claim);
        return !fuzz::VerifyClaims(file, changed).empty();
    };
    EXPECT_TRUE(contradicted(0, [](console::Claim& c) { c.Value = 5; }));
    EXPECT_TRUE(contradicted(1, [](console::Claim& c) { c.High = 7; }));
    EXPECT_TRUE(contradicted(2, [](console::Claim& c) { c.Line = 50; }));
    EXPECT_TRUE(contradicted(3, [](console::Claim& c) { c.Text = "a"; }));
}

}  // namespace
}  // namespace marigold::test
