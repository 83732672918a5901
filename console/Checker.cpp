// The checker. It reads a program file as load stores it, and each stored
// line through the core as a run reads it: PrepareStatement compacts it,
// DecodeStatement names the statement, makes its cuts and says where its
// arguments start, and the grammar's scanning back end reads each argument
// as the evaluator would. Each place where the run parts from what the line
// seems to say becomes a finding, quoted in the user's own text.
#include "Checker.h"

#include <algorithm>
#include <cerrno>
#include <cstring>
#include <map>
#include <memory>
#include <set>

#include "ExpressionScan.h"
#include "Limits.h"
#include "Platform.h"
#include "Prepare.h"
#include "ProgramFiles.h"
#include "ProgramStore.h"
#include "Random.h"
#include "Statement.h"

namespace marigold::console {
namespace {

bool IsDigit(char c) { return c >= '0' && c <= '9'; }
bool IsLower(char c) { return c >= 'a' && c <= 'z'; }
bool IsUpper(char c) { return c >= 'A' && c <= 'Z'; }

// A piece of text as it may stand in a message: control and non-ASCII
// bytes as \xHH, long pieces shortened.
std::string Shown(const std::string& text) {
    constexpr std::size_t Longest = 60;
    std::string shown;
    for (std::size_t i = 0; i < text.size() && i < Longest; ++i) {
        const auto c = static_cast<unsigned char>(text[i]);
        if (c < 32 || c >= 127) {
            char hex[8];
            std::snprintf(hex, sizeof hex, "\\x%02X", c);
            shown += hex;
        } else {
            shown += static_cast<char>(c);
        }
    }
    if (text.size() > Longest) shown += "...";
    return shown;
}

std::string Quote(const std::string& text) { return "'" + Shown(text) + "'"; }
std::string Char(char c) { return Quote(std::string(1, c)); }
std::string Number(int64_t value) { return std::to_string(value); }

std::string Trimmed(const std::string& text) {
    const std::size_t first = text.find_first_not_of(" \t");
    if (first == std::string::npos) return std::string();
    return text.substr(first, text.find_last_not_of(" \t") - first + 1);
}

// The grammar's level of an infix operation, and its character.
int LevelOf(BinaryOp op) {
    for (int level = 0; level < FactorLevel; ++level) {
        if (OperatorLevels[level].First == op || OperatorLevels[level].Second == op) return level;
    }
    return -1;
}
std::string Symbol(BinaryOp op) {
    const int at = LevelOf(op);
    if (at < 0) return "?";  // no operator of the language (the compiler's remainder step)
    const OperatorLevel& level = OperatorLevels[at];
    return std::string(1, level.First == op ? level.FirstChar : level.SecondChar);
}
// The chains that may read otherwise from the left: those of the sum and
// product levels, where "-" and "/" are neither associative nor commutative.
bool IsSum(BinaryOp op) { return LevelOf(op) == LevelOf(BinaryOp::Subtract); }
bool IsProduct(BinaryOp op) { return LevelOf(op) == LevelOf(BinaryOp::Divide); }
bool SameLevel(BinaryOp a, BinaryOp b) { return LevelOf(a) == LevelOf(b); }

// One stored line as a run reads it.
struct ReadStatement {
    std::string written;             // the stored text as the user wrote it
    std::string rewritten;           // after preparation's rewrite of the comparison pairs
    std::string compact;             // LineBuffer after preparation
    std::string cut;                 // LineBuffer after the statement's cuts (zeros inside)
    std::vector<std::size_t> where;  // compact position -> position in `written`; one more for the end
    Statement st{};
    ExpressionScan a, b;  // the arguments, where the statement has them
    bool hasA = false;
    bool hasB = false;

    std::size_t From(int which) const { return static_cast<std::size_t>(which == 0 ? st.A.Value : st.B.Value); }
    // Where the argument's text ends: at a cut or the statement's end.
    std::size_t To(int which) const { return From(which) + std::strlen(cut.c_str() + From(which)); }
    const ExpressionScan& Scan(int which) const { return which == 0 ? a : b; }
    const ScannedValue& Root(int which) const {
        const ExpressionScan& s = Scan(which);
        return s.Values[static_cast<std::size_t>(s.Root)];
    }

    // The user's text behind compact positions [start, end), blanks kept.
    std::string Text(std::size_t start, std::size_t end) const {
        if (start >= end || start >= compact.size()) return std::string();
        end = std::min(end, compact.size());
        const std::size_t first = where[start];
        std::size_t last = where[end - 1] + 1;
        // A code that stands for a pair shows both characters of the pair.
        if (last < written.size() && rewritten[last - 1] != written[last - 1]) ++last;
        return written.substr(first, last - first);
    }
};

// Reads stored lines through the core, on a state of its own.
class StatementReader {
public:
    StatementReader()
        : tables_(std::make_unique<TableBlock>()), core_(MakeCoreState(ConsoleRules(), tables_->View())) {}

    ReadStatement Read(const std::string& written) {
        ReadStatement r;
        r.written = written;
        std::string work = written;  // preparation rewrites the text it is given
        PrepareStatement(core_, work.data());
        r.rewritten = work;
        r.compact.assign(core_.LineBuffer, core_.StatementLength);
        // Preparation only drops characters, so each kept one is the next
        // equal character of the text.
        std::size_t j = 0;
        for (const char c : r.compact) {
            while (j < work.size() && work[j] != c) ++j;
            r.where.push_back(j++);
        }
        r.where.push_back(std::min(j, work.size()));
        r.st = DecodeStatement(core_);
        r.cut.assign(core_.LineBuffer, core_.StatementLength);
        switch (r.st.Kind) {
        case StatementKind::For:
        case StatementKind::If: r.hasB = true; [[fallthrough]];
        case StatementKind::Assign:
        case StatementKind::AssignRandom:
        case StatementKind::Goto:
        case StatementKind::Gosub:
        case StatementKind::PrintNumber:
        case StatementKind::Sound:
        case StatementKind::Vibrate:
        case StatementKind::Wait: r.hasA = true; break;
        default: break;
        }
        if (r.hasA) r.a = ScanExpression(r.cut.c_str(), r.From(0), core_.Rules.ConvertDigits);
        if (r.hasB) r.b = ScanExpression(r.cut.c_str(), r.From(1), core_.Rules.ConvertDigits);
        return r;
    }

private:
    std::unique_ptr<TableBlock> tables_;
    CoreState core_;
};

struct StoredLine {
    std::string text;
    long fileLine;
    bool misplaced = false;  // stored elsewhere or otherwise than it reads: said once, not checked further
    ReadStatement read;
};

// What a finding adds about the run: a phrase and the claim behind it.
struct Outcome {
    std::string phrase;  // starts with "; ", or empty
    Claim claim;
};

class Checker {
public:
    std::vector<Finding> Run(const std::string& bytes) {
        ReadLines(bytes);
        atOrAbove_.assign(SlotCount, SentinelLine);
        auto stored = program_.rbegin();
        for (int32_t line = LastLine, next = SentinelLine; line >= 0; --line) {
            if (stored != program_.rend() && stored->first == line) {
                next = line;
                ++stored;
            }
            atOrAbove_[static_cast<std::size_t>(line)] = next;
        }
        StatementReader reader;
        for (auto& [number, line] : program_) {
            line.read = reader.Read(line.text);
            const Statement& st = line.read.st;
            if (st.Kind == StatementKind::For) forLines_[st.Variable].push_back(number);
            if (st.Kind == StatementKind::Next) nextLines_[st.Variable].push_back(number);
            if (st.Kind == StatementKind::Gosub) gosubLines_.push_back(number);
        }
        for (const auto& [number, line] : program_) {
            if (number != 0 && !line.misplaced) CheckStatement(number, line);
        }
        CheckLoops();
        CheckSubroutines();
        std::stable_sort(findings_.begin(), findings_.end(),
                         [](const Finding& a, const Finding& b) { return a.fileLine < b.fileLine; });
        return std::move(findings_);
    }

private:
    void Add(long fileLine, int32_t programLine, FindingKind kind, std::string text, Claim claim = {}) {
        findings_.push_back(Finding{fileLine, programLine, std::move(text), kind, std::move(claim)});
    }

    // ---- How load stores the file's lines ----

    // The lines as load stores them: cut at line feeds (a CR before one
    // belongs to the line end), then StoreLine's rules.
    void ReadLines(const std::string& bytes) {
        std::size_t start = 0;
        long fileLine = 0;
        while (start < bytes.size()) {
            std::size_t end = bytes.find('\n', start);
            const bool complete = end != std::string::npos;
            if (!complete) end = bytes.size();
            std::string line = bytes.substr(start, end - start);
            start = end + 1;
            ++fileLine;
            if (complete && !line.empty() && line.back() == '\r') line.pop_back();
            if (fileLine == 1 && line.compare(0, 2, "#!") == 0) continue;
            if (line.size() > MaxFileLineLength) {
                Add(fileLine, -1, FindingKind::LineTooLong,
                    "longer than " + Number(MaxFileLineLength) + " characters: left out when loaded");
                continue;
            }
            StoreFileLine(line, fileLine);
        }
        if (const auto zero = program_.find(0); zero != program_.end()) {
            Add(zero->second.fileLine, 0, FindingKind::LineZero,
                "line 0 is stored but never runs: a run starts at line 1");
        }
    }

    void StoreFileLine(std::string line, long fileLine) {
        if (const std::size_t zero = line.find('\0'); zero != std::string::npos) {
            Add(fileLine, -1, FindingKind::ZeroByte, "holds a zero byte: the rest of the line after it is dropped");
            line.resize(zero);
        }
        const int32_t number = ReadDecimalLineNumber(line.c_str());
        std::size_t digits = 0;  // where the number's digits end, as the line-number reader skips
        while (digits < line.size() && (line[digits] == ' ' || (line[digits] >= '\t' && line[digits] <= '\r'))) {
            ++digits;
        }
        if (digits < line.size() && (line[digits] == '+' || line[digits] == '-')) ++digits;
        const std::size_t firstDigit = digits;
        while (digits < line.size() && IsDigit(line[digits])) ++digits;
        const bool hasNumber = digits > firstDigit;
        if (number < 0 || number > LastLine) {
            Add(fileLine, -1, FindingKind::NumberOutOfRange,
                "line number " + Number(number) + " is outside 0 to " + Number(LastLine) + ": the line is not stored");
            return;
        }
        const std::size_t blank = line.find(' ');
        if (blank == std::string::npos) {
            const bool existed = program_.erase(number) > 0;
            if (line.empty()) {
                if (existed) Add(fileLine, 0, FindingKind::Deletes, "an empty line deletes line 0");
            } else if (hasNumber && digits == line.size()) {
                Add(fileLine, number, FindingKind::Deletes, "a number alone deletes line " + Number(number));
            } else {
                Add(fileLine, number, FindingKind::Deletes,
                    "no blank in the line: nothing is stored (the text starts after the first blank)" +
                        (existed ? "; line " + Number(number) + " is deleted" : std::string()));
            }
            return;
        }
        const std::string text = line.substr(blank + 1);
        const bool misplaced = !hasNumber || blank < firstDigit || blank != digits;
        if (!hasNumber) {
            Add(fileLine, number, FindingKind::StoredElsewhere,
                "does not start with a line number: " + Quote(text) + " is stored as line " + Number(number));
        } else if (blank < firstDigit) {
            Add(fileLine, number, FindingKind::StoredElsewhere,
                "starts with a blank: the stored text is " + Quote(text) + ", its number included");
        } else if (blank != digits) {
            Add(fileLine, number, FindingKind::StoredElsewhere,
                "no blank right after the line number: the stored text is only " + Quote(text) +
                    ", what follows the first blank");
        } else if (const auto earlier = program_.find(number); earlier != program_.end()) {
            Add(fileLine, number, FindingKind::NumberAgain,
                "line " + Number(number) + " again: it replaces file line " + Number(earlier->second.fileLine));
        }
        program_[number] = StoredLine{text, fileLine, misplaced, {}};
    }

    // ---- Where jumps go ----

    // The first stored line at or above `line`, or the sentinel's slot.
    int32_t FirstAtOrAbove(int32_t line) const {
        return atOrAbove_[static_cast<std::size_t>(std::clamp<int32_t>(line, 0, SentinelLine))];
    }
    int32_t After(int32_t line) const { return FirstAtOrAbove(line + 1); }

    // What a jump to `target` does, as a phrase and a claim about line `from`.
    Outcome Landing(int32_t target, bool certain, int32_t from) const {
        Outcome o;
        if (target == 0) {
            o.phrase = "; the jump goes to line 0, which ends the run";
            o.claim.Kind = ClaimKind::LandsAt;
            o.claim.Line = 0;
        } else if (target < 0 || target > SentinelLine) {
            o.phrase = "; the jump to line " + Number(target) + " is outside 0 to " + Number(SentinelLine) +
                       ": the run stops with a message";
            if (certain) {
                o.claim.Kind = ClaimKind::Stops;
                o.claim.Line = from;
                o.claim.Stop = RunEnd::LineOutOfRange;
                o.claim.StopTarget = target;
            }
        } else {
            const int32_t landing = FirstAtOrAbove(target);
            o.claim.Kind = ClaimKind::LandsAt;
            o.claim.Line = landing == SentinelLine ? 0 : landing;
            if (landing == SentinelLine) {
                o.phrase = "; there is no line " + Number(target) + " or above: the run ends there";
            } else if (landing == target) {
                o.phrase = "; the jump goes to line " + Number(target);
            } else {
                o.phrase = "; there is no line " + Number(target) + ": the run goes on at line " + Number(landing);
            }
        }
        return o;
    }

    // What the run does with a known value of argument `which`.
    Outcome ValueOutcome(int32_t number, const ReadStatement& r, int which) const {
        Outcome o;
        const ScannedValue& root = r.Root(which);
        if (!root.Known) return o;
        const int32_t v = root.Value;
        const auto value = [&](std::string phrase) {
            o.phrase = "; " + std::move(phrase);
            o.claim.Kind = ClaimKind::Value;
            o.claim.Argument = which;
            o.claim.Value = v;
        };
        const std::string name(1, static_cast<char>(r.st.Variable));
        switch (r.st.Kind) {
        case StatementKind::Assign: value(Shown(name) + " becomes " + Number(v)); break;
        case StatementKind::PrintNumber: value("it prints " + Number(v)); break;
        case StatementKind::Sound:
        case StatementKind::Vibrate:
        case StatementKind::Wait: value("the value is " + Number(v)); break;
        case StatementKind::For:
            value(which == 0 ? Shown(name) + " starts at " + Number(v) : "the limit is " + Number(v));
            break;
        case StatementKind::AssignRandom: return RandomOutcome(r, v);
        case StatementKind::Goto:
        case StatementKind::Gosub: return Landing(v, true, number);
        case StatementKind::If:
            if (which == 1) return Landing(v, false, number);
            o.phrase = v != 0 ? "; the condition is always true (" + Number(v) + ")"
                              : "; the condition is always false (0): the jump is never taken";
            break;
        default: break;
        }
        return o;
    }

    static Outcome RandomOutcome(const ReadStatement& r, int32_t bound) {
        Outcome o;
        const int32_t a = RandomResult(0, bound);
        const int32_t b = RandomResult(32767, bound);
        o.claim.Kind = ClaimKind::Range;
        o.claim.Value = std::min(a, b);
        o.claim.High = std::max(a, b);
        o.phrase = "; " + Shown(std::string(1, static_cast<char>(r.st.Variable))) +
                   (o.claim.Value == o.claim.High ? " is always " + Number(o.claim.Value)
                                                  : " gets " + Number(o.claim.Value) + " to " + Number(o.claim.High));
        return o;
    }

    // ---- One statement ----

    void CheckStatement(int32_t number, const StoredLine& line) {
        const ReadStatement& r = line.read;
        const std::string& c = r.compact;
        if (c.empty()) return;
        const auto at = [&](std::size_t k) { return k < c.size() ? c[k] : '\0'; };
        const auto say = [&](FindingKind kind, const std::string& text, Claim claim = {}) {
            Add(line.fileLine, number, kind, "line " + Number(number) + ": " + text, std::move(claim));
        };
        // A keyword counts by its first letter (and one more for a few); say
        // so when the rest of the word is not the statement's name.
        const auto keyword = [&](const std::string& word) {
            if (c.compare(0, word.size(), word) == 0) return;
            std::size_t letters = 0;
            while (letters < c.size() && IsLower(c[letters])) ++letters;
            say(FindingKind::KeywordByLetter, Quote(Trimmed(r.Text(0, std::max<std::size_t>(letters, 1)))) +
                                                  " is read as " + word +
                                                  " (a statement is known by its first letter)");
        };
        const auto variable = [&](const std::string& word) {
            const std::string name = Char(static_cast<char>(r.st.Variable));
            if (c.size() == word.size()) {
                say(FindingKind::VariableFromLastChar,
                    word + " without a variable uses " + name + ", the keyword's last letter");
            } else if (c.size() > word.size() + 1) {
                say(FindingKind::VariableFromLastChar,
                    word + " takes one variable: the last character, " + name + ", is used");
            }
        };

        switch (r.st.Kind) {
        case StatementKind::Assign: CheckArgument(number, r, 0, "the value", say); return;
        case StatementKind::AssignRandom:
            if (c.compare(2, 4, "rnd(") != 0) {
                const Outcome o = r.Root(0).Known ? RandomOutcome(r, r.Root(0).Value) : Outcome{};
                say(FindingKind::RandomByFourthChar,
                    "the 'n' in the fourth place makes this the random form: a random number with the bound " +
                        Quote(Trimmed(r.Text(r.From(0), r.To(0)))) + ", read from the sixth character" + o.phrase,
                    o.claim);
                return;
            }
            CheckRandomBound(number, r, say);
            CheckArgument(number, r, 0, "the bound", say);
            return;
        case StatementKind::End:
            if (c != "end") {
                say(FindingKind::ReadAsEnd,
                    Quote(Trimmed(r.written)) + " is read as end: every statement starting with e ends the run");
            }
            return;
        case StatementKind::For: {
            keyword("for");
            if (at(4) != '=') {
                say(FindingKind::VariablePosition, "for reads its variable from the fourth character, " + Char(at(3)) +
                                                       ", and its start from the sixth");
            }
            if (r.cut.find('\0') == std::string::npos) say(FindingKind::NoTo, "for without to: the limit is 0");
            CheckArgument(number, r, 0, "the start", say);
            if (r.cut.find('\0') != std::string::npos) CheckArgument(number, r, 1, "the limit", say);
            return;
        }
        case StatementKind::Gosub:
            keyword("gosub");
            CheckJump(number, r, 0, say);
            return;
        case StatementKind::Goto:
            keyword("goto");
            CheckJump(number, r, 0, say);
            return;
        case StatementKind::Input:
            keyword("input");
            variable("input");
            return;
        case StatementKind::If: {
            keyword("if");
            const std::size_t cut = r.cut.find('\0');
            if (cut == std::string::npos) {
                say(FindingKind::NoThen, "if without then: a true condition ends the run", Landing(0, false, 0).claim);
                return;
            }
            if (c.compare(cut, 4, "then") != 0) {
                say(FindingKind::ThenReadAs, Quote(Trimmed(r.Text(cut, cut + 4))) + " is read as then");
            }
            CheckArgument(number, r, 0, "the condition", say);
            const std::size_t target = r.From(1);
            if (target + 1 < c.size() && IsLower(c[target]) &&
                (IsLower(c[target + 1]) || c[target + 1] == '=' || c[target + 1] == '"')) {
                say(FindingKind::ThenStatement,
                    "then must be followed by a line number: " + Quote(Trimmed(r.Text(target, c.size()))) +
                        " is not run; a true condition jumps to the line numbered by the variable " + Char(c[target]));
                return;
            }
            CheckJump(number, r, 1, say);
            return;
        }
        case StatementKind::Key:
            keyword("key");
            variable("key");
            return;
        case StatementKind::Next: {
            keyword("next");
            variable("next");
            const auto v = static_cast<char>(r.st.Variable);
            if (forLines_.count(r.st.Variable) == 0) {
                say(FindingKind::NextWithoutFor, "next " + Shown(std::string(1, v)) + " without a for of " + Char(v) +
                                                     " in the program: it adds 1 to " + Shown(std::string(1, v)) +
                                                     " and loops by whatever an earlier run's for left");
            }
            return;
        }
        case StatementKind::PrintText: CheckPrintText(r, say); return;
        case StatementKind::PrintNumber:
            keyword("print");
            CheckArgument(number, r, 0, "the value", say);
            return;
        case StatementKind::Return: {
            keyword("return");
            if (gosubLines_.empty()) {
                Claim claim;
                claim.Kind = ClaimKind::Stops;
                claim.Line = number;
                claim.Stop = RunEnd::ReturnWithoutGosub;
                say(FindingKind::ReturnWithoutGosub,
                    "return with no gosub in the program: the run stops with a message", claim);
            }
            return;
        }
        case StatementKind::Sound:
            keyword("sound");
            CheckArgument(number, r, 0, "the value", say);
            return;
        case StatementKind::Vibrate:
            keyword("vibrate");
            CheckArgument(number, r, 0, "the value", say);
            return;
        case StatementKind::Wait:
            keyword("wait");
            CheckArgument(number, r, 0, "the value", say);
            return;
        case StatementKind::Nothing:
        case StatementKind::Undecoded: break;
        }
        if (c[0] == '\'') return;
        if (c[0] == 'r') {
            keyword("rem");
            return;
        }
        std::string hint;
        if (IsUpper(c[0])) {
            hint = " (statements are lower case)";
        } else if (c.compare(0, 3, "let") == 0) {
            hint = " (there is no let: write x=3)";
        } else if (IsDigit(c[0])) {
            hint = " (a second line number?)";
        }
        say(FindingKind::NoStatement, Char(c[0]) + " starts no statement: the line does nothing" + hint);
    }

    template <typename Say>
    void CheckPrintText(const ReadStatement& r, const Say& say) {
        const std::string& c = r.compact;
        if (c.compare(0, 5, "print") != 0) {
            std::size_t letters = 0;
            while (letters < c.size() && IsLower(c[letters])) ++letters;
            say(FindingKind::KeywordByLetter, Quote(Trimmed(r.Text(0, std::max<std::size_t>(letters, 1)))) +
                                                  " is read as print (a statement is known by its first letter)");
        }
        // The run prints from position 6 up to the last character, which it drops.
        const std::size_t last = c.size() - 1;
        const std::string printed = last > 6 ? c.substr(6, last - 6) : std::string();
        const bool wellFormed = c.size() >= 7 && c.back() == '"' && printed.find('"') == std::string::npos;
        if (wellFormed) return;
        Claim claim;
        claim.Kind = ClaimKind::Prints;
        claim.Text = printed;
        const bool unclosed = c.find('"', 6) == std::string::npos;
        say(FindingKind::PrintText,
            std::string("print with a quote prints the text up to its last character") +
                (unclosed ? " (the closing double quote is missing)" : "") + ": " + Shown(printed),
            claim);
    }

    // rnd(B) followed by an operator: the bound is everything from the "(".
    template <typename Say>
    void CheckRandomBound(int32_t, const ReadStatement& r, const Say& say) {
        const ScannedValue& root = r.Root(0);
        if (root.Shape != ScannedValue::Form::Combine) return;
        const std::string bound = Trimmed(r.Text(r.From(0), r.Scan(0).End));
        Outcome o;
        if (root.Known) {
            o = RandomOutcome(r, root.Value);
            o.phrase = ": it is " + Number(root.Value) + o.phrase;
        } else {
            o.phrase = ": write the arithmetic on a line of its own";
        }
        say(FindingKind::RandomBound,
            "the bound of rnd is everything after it, " + Quote(bound) + ", not just the value in parentheses" +
                o.phrase,
            o.claim);
    }

    // The findings of one argument: a value missing, a "(" left open, text
    // after the value, chains that group from the right.
    template <typename Say>
    void CheckArgument(int32_t number, const ReadStatement& r, int which, const char* what, const Say& say) {
        const ExpressionScan& scan = r.Scan(which);
        const ScannedValue& root = r.Root(which);
        const std::size_t from = r.From(which);
        const std::size_t to = r.To(which);
        const bool random = r.st.Kind == StatementKind::AssignRandom;
        // A random bound's range is said once, by the rnd finding when there is one.
        const bool boundSaid = random && root.Shape == ScannedValue::Form::Combine;
        Outcome outcome = ValueOutcome(number, r, which);
        if (boundSaid) outcome = Outcome{};

        bool missing = false;
        for (const ScannedValue& v : scan.Values) missing = missing || v.Shape == ScannedValue::Form::Missing;
        if (root.Shape == ScannedValue::Form::Missing) {
            say(FindingKind::MissingValue, std::string(what) + " is missing: it counts as 0" + outcome.phrase,
                outcome.claim);
        } else if (missing) {
            say(FindingKind::MissingValue,
                Quote(Trimmed(r.Text(from, scan.End))) + " ends where a value is due: the missing value counts as 0" +
                    outcome.phrase,
                outcome.claim);
        }
        for (const ScannedValue& v : scan.Values) {
            if (!v.Grouped || v.Closer == ')') continue;
            const std::string group = Quote(Trimmed(r.Text(v.Start, v.End)));
            if (v.Closer == '\0') {
                say(FindingKind::UnclosedGroup, "the '(' in " + group + " is not closed by ')'" + outcome.phrase,
                    outcome.claim);
            } else {
                say(FindingKind::UnclosedGroup,
                    "in " + group + " the " + Char(v.Closer) + " is taken as the closing ')'" + outcome.phrase,
                    outcome.claim);
            }
        }
        // An apostrophe after the value starts a comment that is meant to be ignored.
        if (scan.End < to && r.compact[scan.End] != '\'') {
            const std::string rest = Trimmed(r.Text(scan.End, to));
            if (r.compact[scan.End] == ':') {
                say(FindingKind::IgnoredText, "one statement per line: " + Quote(rest) + " is ignored" + outcome.phrase,
                    outcome.claim);
            } else if (r.st.Kind == StatementKind::PrintNumber &&
                       (r.compact[scan.End] == ';' || r.compact[scan.End] == ',')) {
                say(FindingKind::IgnoredText,
                    "print shows one value: " + Quote(rest) + " is ignored (give each value a print line of its own)" +
                        outcome.phrase,
                    outcome.claim);
            } else if (const ScannedValue* name = LastVariable(scan);
                       name != nullptr && name->End == scan.End && IsLower(r.compact[scan.End])) {
                // A word: only its first letter is read, as a variable.
                std::size_t letters = scan.End;
                while (letters < to && IsLower(r.compact[letters])) ++letters;
                say(FindingKind::IgnoredText,
                    Quote(Trimmed(r.Text(name->Start, letters))) + " is read as the variable " +
                        Char(static_cast<char>(name->Name)) +
                        " (names are one letter; there are no functions or labels): " + Quote(rest) +
                        " after it is ignored" + outcome.phrase,
                    outcome.claim);
            } else {
                say(FindingKind::IgnoredText, Quote(rest) + " after " + what + " is ignored" + outcome.phrase,
                    outcome.claim);
            }
        }
        CheckChains(r, which, outcome, say);
    }

    // The variable that ends the scanned text, if one does.
    static const ScannedValue* LastVariable(const ExpressionScan& scan) {
        const ScannedValue* last = nullptr;
        for (const ScannedValue& v : scan.Values) {
            if (v.Shape == ScannedValue::Form::Variable && (last == nullptr || v.End > last->End)) last = &v;
        }
        return last;
    }

    // Chains of one level that group from the right where reading them from
    // the left would give another value: a "-" or "/" before the last operator.
    template <typename Say>
    void CheckChains(const ReadStatement& r, int which, const Outcome& outcome, const Say& say) {
        const std::vector<ScannedValue>& values = r.Scan(which).Values;
        std::vector<bool> tail(values.size(), false);  // the right operand of a chain's link
        for (const ScannedValue& v : values) {
            if (v.Shape != ScannedValue::Form::Combine) continue;
            const ScannedValue& right = values[static_cast<std::size_t>(v.Right)];
            if (right.Shape == ScannedValue::Form::Combine && !right.Grouped && SameLevel(v.Op, right.Op)) {
                tail[static_cast<std::size_t>(v.Right)] = true;
            }
        }
        for (std::size_t i = 0; i < values.size(); ++i) {
            const ScannedValue& head = values[i];
            if (head.Shape != ScannedValue::Form::Combine || tail[i]) continue;
            if (!IsSum(head.Op) && !IsProduct(head.Op)) continue;
            std::vector<int> operands;
            std::vector<BinaryOp> ops;
            int link = static_cast<int>(i);
            for (;;) {
                const ScannedValue& v = values[static_cast<std::size_t>(link)];
                operands.push_back(v.Left);
                ops.push_back(v.Op);
                if (!tail[static_cast<std::size_t>(v.Right)]) {
                    operands.push_back(v.Right);
                    break;
                }
                link = v.Right;
            }
            if (ops.size() < 2) continue;
            bool differs = false;
            for (std::size_t k = 0; k < ops.size(); ++k) {
                if (IsSum(head.Op) && ops[k] == BinaryOp::Subtract && k + 1 < ops.size()) differs = true;
                if (IsProduct(head.Op) && ops[k] == BinaryOp::Divide) differs = true;
            }
            if (!differs) continue;
            std::vector<std::string> texts;
            bool known = true;
            for (const int o : operands) {
                const ScannedValue& v = values[static_cast<std::size_t>(o)];
                texts.push_back(Trimmed(r.Text(v.Start, v.End)));
                known = known && v.Known;
            }
            std::string rightGrouped = texts.back();
            for (std::size_t k = ops.size(); k-- > 0;) {
                rightGrouped =
                    texts[k] + Symbol(ops[k]) + (k + 1 < ops.size() ? "(" + rightGrouped + ")" : rightGrouped);
            }
            std::string leftGrouped = texts[0];
            int32_t leftValue = values[static_cast<std::size_t>(operands[0])].Value;
            for (std::size_t k = 0; k < ops.size(); ++k) {
                leftGrouped = (k > 0 ? "(" + leftGrouped + ")" : leftGrouped) + Symbol(ops[k]) + texts[k + 1];
                leftValue = Apply(ops[k], leftValue, values[static_cast<std::size_t>(operands[k + 1])].Value);
            }
            if (known && leftValue == head.Value) continue;
            std::string text =
                Quote(Trimmed(r.Text(head.Start, head.End))) + " groups from the right: it is " + rightGrouped;
            if (known) text += " = " + Number(head.Value);
            text += ", not " + leftGrouped;
            if (known) text += " = " + Number(leftValue);
            say(FindingKind::RightGrouping, text + outcome.phrase, outcome.claim);
        }
    }

    // A jump's target: its argument, then where a constant target lands when
    // that is not the line it names.
    template <typename Say>
    void CheckJump(int32_t number, const ReadStatement& r, int which, const Say& say) {
        const std::size_t before = findings_.size();
        CheckArgument(number, r, which, "the target", say);
        if (findings_.size() != before) return;
        const ScannedValue& root = r.Root(which);
        if (!root.Known || root.Value == 0) return;
        const bool certain = r.st.Kind != StatementKind::If;
        const Outcome o = Landing(root.Value, certain, number);
        if (root.Value < 0 || root.Value > SentinelLine) {
            say(FindingKind::JumpOutOfRange,
                "jump to line " + Number(root.Value) + ", outside 0 to " + Number(SentinelLine) +
                    ": the run stops with a message",
                o.claim);
        } else if (program_.count(root.Value) == 0) {
            say(FindingKind::NoLine, o.phrase.substr(2), o.claim);
        }
    }

    // ---- How the lines work together ----

    const Statement& StatementAt(int32_t line) const { return program_.at(line).read.st; }

    // A known target of a jump statement's argument, else nullopt.
    bool KnownArgument(int32_t line, int which, int32_t& value) const {
        const ReadStatement& r = program_.at(line).read;
        if (which == 0 ? !r.hasA : !r.hasB) return false;
        const ScannedValue& root = r.Root(which);
        value = root.Value;
        return root.Known;
    }

    // The stored line a jump to `target` runs next; SentinelLine when the run ends or stops.
    int32_t LandingLine(int32_t target) const {
        if (target <= 0 || target > SentinelLine) return SentinelLine;
        return FirstAtOrAbove(target);
    }

    // Where the run can go after line `n` within one subroutine level: a
    // gosub's call is left to `callee` (its continuation comes only when the
    // subroutine can return), a return ends the path (`returns`). Unknown
    // targets are reported through `unknown`.
    struct Steps {
        std::vector<int32_t> next;
        int32_t callee = -1;  // gosub: the subroutine's first line, -1 when unknown
        int loop = -1;        // next: its variable, whose loops it may go back into (after any of its fors)
        bool returns = false;
        bool unknown = false;
    };
    Steps StepsFrom(int32_t n) const {
        Steps s;
        const Statement& st = StatementAt(n);
        int32_t v = 0;
        switch (st.Kind) {
        case StatementKind::End: break;
        case StatementKind::Return: s.returns = true; break;
        case StatementKind::Goto:
            if (KnownArgument(n, 0, v)) {
                s.next.push_back(LandingLine(v));
            } else {
                s.unknown = true;
            }
            break;
        case StatementKind::Gosub:
            if (KnownArgument(n, 0, v)) {
                s.callee = LandingLine(v);
            } else {
                s.unknown = true;
            }
            break;
        case StatementKind::If: {
            int32_t condition = 0;
            const bool conditionKnown = KnownArgument(n, 0, condition);
            if (!conditionKnown || condition == 0) s.next.push_back(After(n));
            if (!conditionKnown || condition != 0) {
                if (program_.at(n).read.cut.find('\0') == std::string::npos) break;  // no then: the run ends
                if (KnownArgument(n, 1, v)) {
                    s.next.push_back(LandingLine(v));
                } else {
                    s.unknown = true;
                }
            }
            break;
        }
        case StatementKind::Next:
            s.next.push_back(After(n));
            if (forLines_.count(st.Variable) > 0) s.loop = st.Variable;
            break;
        default: s.next.push_back(After(n)); break;
        }
        std::erase(s.next, SentinelLine);
        return s;
    }

    // The lines a run can reach from `start`, never entering `blocked`
    // lines. `top` gathers the lines reached with no gosub of this walk
    // pending, `any` every line. Subroutines are followed into, and their
    // callers go on only when the subroutine can return. Unknown targets are
    // not followed (so what is reached is reached for certain, given the
    // conditions), but counted.
    // The walk is bounded (lines visited, subroutines nested), so that a
    // long program of nested calls cannot make it slow; past the bound it
    // reaches less, and says less.
    static constexpr long WalkBudget = 200000;
    static constexpr int WalkDepth = 64;
    struct Reach {
        std::set<int32_t> top;
        std::set<int32_t> any;
        bool unknown = false;
        long budget = WalkBudget;
        int depth = 0;
    };
    // With the for lines of a variable blocked, a next of that variable has
    // no loop to go back to: `blockedLoop` names it.
    template <typename Blocked>
    Reach ReachFrom(int32_t start, const Blocked& blocked, int blockedLoop = -1) const {
        Reach reach;
        std::map<int32_t, bool> returns;  // subroutine entry -> can return (false while being walked)
        Walk(start, blocked, blockedLoop, reach, returns, reach.top);
        return reach;
    }
    template <typename Blocked>
    bool Walk(int32_t start, const Blocked& blocked, int blockedLoop, Reach& reach, std::map<int32_t, bool>& returns,
              std::set<int32_t>& level) const {
        bool canReturn = false;
        std::set<int> loops;  // variables whose loop bodies are already on the list
        std::vector<int32_t> work{start};
        while (!work.empty() && reach.budget > 0) {
            const int32_t n = work.back();
            work.pop_back();
            if (n == SentinelLine || program_.count(n) == 0 || blocked(n) || !level.insert(n).second) continue;
            --reach.budget;
            reach.any.insert(n);
            const Steps s = StepsFrom(n);
            if (s.loop >= 0 && s.loop != blockedLoop && loops.insert(s.loop).second) {
                for (const int32_t f : forLines_.at(static_cast<uint8_t>(s.loop))) work.push_back(After(f));
            }
            reach.unknown = reach.unknown || s.unknown;
            canReturn = canReturn || s.returns;
            for (const int32_t next : s.next) work.push_back(next);
            if (s.callee >= 0 && s.callee != SentinelLine) {
                if (returns.count(s.callee) == 0 && reach.depth < WalkDepth) {
                    returns[s.callee] = false;
                    std::set<int32_t> inner;
                    ++reach.depth;
                    returns[s.callee] = Walk(s.callee, blocked, blockedLoop, reach, returns, inner);
                    --reach.depth;
                }
                if (returns[s.callee]) work.push_back(After(n));  // none beyond the depth: taken as not returning
            }
        }
        return canReturn;
    }

    void Say(int32_t number, FindingKind kind, const std::string& text, Claim claim = {}) {
        Add(program_.at(number).fileLine, number, kind, "line " + Number(number) + ": " + text, std::move(claim));
    }

    void CheckLoops() {
        // for without a next of its variable that the run can reach from it;
        // silent where a computed jump might lead to one. Both questions are
        // answered backwards, over every way the run can go (each if both
        // ways, into and back from every subroutine).
        // A next goes back through its variable's hub to the line after each
        // of its fors, a return through the return hub to the line after each
        // gosub: the hubs keep the graph as small as the program.
        std::map<int32_t, std::vector<int32_t>> from;  // line or hub -> lines and hubs the run can come from
        const auto loopHub = [](int v) { return SlotCount + 1 + v; };
        const int32_t returnHub = SlotCount + 1 + static_cast<int32_t>(VariableCount);
        std::vector<int32_t> computed;  // lines whose jump is computed
        for (const auto& [n, line] : program_) {
            if (n == 0) continue;
            Steps s = StepsFrom(n);
            if (s.unknown) computed.push_back(n);
            if (s.callee >= 0) s.next.push_back(s.callee);
            if (s.callee >= 0 || s.unknown) s.next.push_back(After(n));
            if (s.returns) s.next.push_back(returnHub);
            if (s.loop >= 0) s.next.push_back(loopHub(s.loop));
            for (const int32_t next : s.next) from[next].push_back(n);
        }
        for (const int32_t g : gosubLines_) from[After(g)].push_back(returnHub);
        for (const auto& [v, fors] : forLines_) {
            for (const int32_t f : fors) from[After(f)].push_back(loopHub(v));
        }
        const auto leadingTo = [&](const std::vector<int32_t>& targets) {
            std::set<int32_t> lines;
            std::vector<int32_t> work = targets;
            while (!work.empty()) {
                const int32_t n = work.back();
                work.pop_back();
                if (!lines.insert(n).second) continue;
                const auto before = from.find(n);
                if (before != from.end()) work.insert(work.end(), before->second.begin(), before->second.end());
            }
            return lines;
        };
        const std::set<int32_t> unsure = leadingTo(computed);
        for (const auto& [v, fors] : forLines_) {
            const std::string name = Shown(std::string(1, static_cast<char>(v)));
            const auto nexts = nextLines_.find(v);
            const std::set<int32_t> reachNext =
                nexts == nextLines_.end() ? std::set<int32_t>() : leadingTo(nexts->second);
            for (const int32_t f : fors) {
                if (program_.at(f).misplaced || f == 0) continue;
                const int32_t body = After(f);
                // With no next of the variable anywhere, no jump can make it loop.
                if (reachNext.count(body) > 0 || (nexts != nextLines_.end() && unsure.count(body) > 0)) continue;
                Say(f, FindingKind::ForWithoutNext,
                    "for " + name + " has no next " + name +
                        " that the run can reach after it: the lines after it run once, not as a loop");
            }
        }
        // Loops that cross: for and the last next of its variable before its next for, as
        // written; a next that closes a loop opened before another open loop.
        struct Loop {
            int32_t forLine;
            int32_t nextLine;
            uint8_t variable;
        };
        std::vector<Loop> loops;
        for (const auto& [v, fors] : forLines_) {
            const auto nexts = nextLines_.find(v);
            if (nexts == nextLines_.end()) continue;
            for (std::size_t k = 0; k < fors.size(); ++k) {
                const int32_t limit = k + 1 < fors.size() ? fors[k + 1] : SentinelLine;
                int32_t last = -1;
                for (const int32_t n : nexts->second) {
                    if (n > fors[k] && n < limit) last = n;
                }
                if (last >= 0) loops.push_back(Loop{fors[k], last, v});
            }
        }
        std::sort(loops.begin(), loops.end(), [](const Loop& a, const Loop& b) { return a.forLine < b.forLine; });
        for (const Loop& outer : loops) {
            for (const Loop& inner : loops) {
                if (!(outer.forLine < inner.forLine && inner.forLine < outer.nextLine &&
                      outer.nextLine < inner.nextLine))
                    continue;
                if (program_.at(outer.nextLine).misplaced) continue;
                const std::string o = Shown(std::string(1, static_cast<char>(outer.variable)));
                const std::string i = Shown(std::string(1, static_cast<char>(inner.variable)));
                Say(outer.nextLine, FindingKind::CrossedLoops,
                    "the loops cross: next " + o + " closes the for " + o + " of line " + Number(outer.forLine) +
                        " inside the loop of for " + i + " (line " + Number(inner.forLine) + ", next " + i +
                        " at line " + Number(inner.nextLine) + "): next " + o + " goes back to line " +
                        Number(After(outer.forLine)) + " each time");
                break;
            }
        }
        // next whose for the run can only reach after it.
        const int32_t first = FirstAtOrAbove(1);
        for (const auto& [v, nexts] : nextLines_) {
            const auto fors = forLines_.find(v);
            if (fors == forLines_.end()) continue;
            const std::set<int32_t> forSet(fors->second.begin(), fors->second.end());
            const Reach reach = ReachFrom(
                first, [&](int32_t n) { return forSet.count(n) > 0; }, v);
            const std::string name = Shown(std::string(1, static_cast<char>(v)));
            for (const int32_t n : nexts) {
                if (reach.any.count(n) == 0 || program_.at(n).misplaced || n == 0) continue;
                Say(n, FindingKind::NextBeforeFor,
                    "next " + name + " can run before any for " + name + " (the first is at line " +
                        Number(fors->second.front()) +
                        "): it then uses the limit and loop line left by an earlier run");
            }
        }
    }

    // A subroutine that the line before it runs into, ending in return.
    void CheckSubroutines() {
        const Reach main = ReachFrom(FirstAtOrAbove(1), [](int32_t) { return false; });
        std::map<int32_t, int32_t> targets;  // subroutine's first line -> a gosub that calls it
        for (const int32_t g : gosubLines_) {
            int32_t v = 0;
            if (!KnownArgument(g, 0, v)) continue;
            const int32_t t = LandingLine(v);
            if (t != SentinelLine) targets.emplace(t, g);
        }
        for (const auto& [t, g] : targets) {
            auto it = program_.find(t);
            if (it == program_.begin()) continue;
            const int32_t p = std::prev(it)->first;
            if (p == 0 || main.top.count(p) == 0) continue;
            // Does the run go on from p to t by itself?
            const Statement& before = StatementAt(p);
            bool fallsThrough = true;
            switch (before.Kind) {
            case StatementKind::End:
            case StatementKind::Goto:
            case StatementKind::Return: fallsThrough = false; break;
            case StatementKind::If: {
                int32_t condition = 0;
                if (KnownArgument(p, 0, condition) && condition != 0) fallsThrough = false;
                break;
            }
            case StatementKind::Gosub: {
                // It comes back to t only when its subroutine returns.
                int32_t v = 0;
                fallsThrough = KnownArgument(p, 0, v);
                break;
            }
            default: break;
            }
            if (!fallsThrough) continue;
            // The subroutine from t straight down to its return.
            int32_t r = t;
            bool straight = true;
            for (;; r = After(r)) {
                if (r == SentinelLine) {
                    straight = false;
                    break;
                }
                const StatementKind kind = StatementAt(r).Kind;
                if (kind == StatementKind::Return) break;
                const bool plain = kind == StatementKind::Assign || kind == StatementKind::AssignRandom ||
                                   kind == StatementKind::PrintText || kind == StatementKind::PrintNumber ||
                                   kind == StatementKind::Input || kind == StatementKind::Key ||
                                   kind == StatementKind::Sound || kind == StatementKind::Vibrate ||
                                   kind == StatementKind::Wait || kind == StatementKind::Nothing;
                if (!plain) {
                    straight = false;
                    break;
                }
            }
            if (!straight) continue;
            Claim claim;
            claim.Kind = ClaimKind::Stops;
            claim.Line = r;
            claim.From = t;
            claim.Stop = RunEnd::ReturnWithoutGosub;
            Say(t, FindingKind::FallIntoSubroutine,
                "the subroutine that gosub at line " + Number(g) + " calls is also reached from line " + Number(p) +
                    " right before it, with no gosub pending: its return at line " + Number(r) +
                    " then stops the run with \"return without gosub\" (an end before line " + Number(t) +
                    " keeps the run out)",
                claim);
        }
    }

    std::map<int32_t, StoredLine> program_;
    std::vector<int32_t> atOrAbove_;  // by line: the first stored line at or above it, or the sentinel's slot
    std::map<uint8_t, std::vector<int32_t>> forLines_;   // by variable, ascending
    std::map<uint8_t, std::vector<int32_t>> nextLines_;  // by variable, ascending
    std::vector<int32_t> gosubLines_;
    std::vector<Finding> findings_;
};

struct FileCloser {
    void operator()(std::FILE* f) const { std::fclose(f); }
};

}  // namespace

std::vector<Finding> CheckProgramText(const std::string& bytes) { return Checker().Run(bytes); }

int CheckProgramFile(const std::string& name, std::FILE* out, std::FILE* err) {
    bool notRegular = false;
    std::unique_ptr<std::FILE, FileCloser> f(platform::OpenForReading(name, "r", notRegular));
    if (notRegular) {
        std::fprintf(err, "marigold: %s: not a regular file, not checked\n", name.c_str());
        return 2;
    }
    if (!f) {
        std::fprintf(err, "marigold: %s: cannot open: %s\n", name.c_str(), std::strerror(errno));
        return 2;
    }
    std::string bytes;
    switch (ReadProgramBytes(f.get(), bytes)) {
    case FileRead::Whole: break;
    case FileRead::TooLarge:
        std::fprintf(err, "marigold: %s: larger than %zu bytes, not checked\n", name.c_str(), MaxProgramFileSize);
        return 2;
    case FileRead::Failed:
        std::fprintf(err, "marigold: %s: cannot read: %s\n", name.c_str(), std::strerror(errno == 0 ? EIO : errno));
        return 2;
    }
    const std::vector<Finding> findings = CheckProgramText(bytes);
    for (const Finding& finding : findings) {
        std::fprintf(out, "%s:%ld: %s\n", name.c_str(), finding.fileLine, finding.text.c_str());
    }
    return findings.empty() ? 0 : 1;
}

}  // namespace marigold::console
