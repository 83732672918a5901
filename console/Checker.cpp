// The checker. It mirrors how load stores a line and how the run loop reads
// a statement, and names each place where the two part from what the line
// seems to say.
#include "Checker.h"

#include <algorithm>
#include <cerrno>
#include <cstring>
#include <map>
#include <memory>
#include <set>

#include "Limits.h"
#include "Platform.h"
#include "Prepare.h"
#include "ProgramFiles.h"
#include "ProgramStore.h"

namespace marigold::console {
namespace {

bool IsDigit(char c) { return c >= '0' && c <= '9'; }
bool IsLower(char c) { return c >= 'a' && c <= 'z'; }
bool IsUpper(char c) { return c >= 'A' && c <= 'Z'; }
bool IsInfix(char c) { return std::strchr("=#<>$!+-*/", c) != nullptr && c != '\0'; }

// Shows a piece of program text inside a message: quoted, control and
// non-ASCII bytes as \xHH, long pieces shortened.
std::string Quote(const std::string& text) {
    constexpr std::size_t Longest = 40;
    std::string shown = "'";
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
    return shown + "'";
}

std::string Char(char c) { return Quote(std::string(1, c)); }

// What a run makes of a stored text: the comparison pairs rewritten (unless
// it holds a double quote), then blanks and tabs outside double quotes dropped.
std::string Compact(const std::string& stored) {
    std::string text = stored;
    if (text.find('"') == std::string::npos) {
        RewritePair(text.data(), "<>", '#');
        RewritePair(text.data(), "<=", '$');
        RewritePair(text.data(), ">=", '!');
    }
    std::string compacted;
    int quotes = 0;
    for (const char c : text) {
        if (c == '"') ++quotes;
        if (quotes % 2 == 0 && (c == ' ' || c == '\t')) continue;
        compacted += c;
    }
    return compacted;
}

// Where an expression that starts at `pos` ends, read as the evaluator reads
// it: any character but an operator, a digit, "-" or "(" is a variable, and
// the character after a parenthesised expression is taken unchecked.
struct Scan {
    std::size_t end = 0;
    bool missingValue = false;  // a value was due where the text ends
    bool unclosed = false;      // a "(" not closed by ")"
};

void ScanExpression(const std::string& c, std::size_t& pos, Scan& scan);

void ScanFactor(const std::string& c, std::size_t& pos, Scan& scan) {
    while (pos < c.size() && c[pos] == '-') ++pos;
    if (pos >= c.size()) {
        scan.missingValue = true;
        return;
    }
    if (IsDigit(c[pos])) {
        while (pos < c.size() && IsDigit(c[pos])) ++pos;
        return;
    }
    if (c[pos++] != '(') return;
    ScanExpression(c, pos, scan);
    if (pos >= c.size()) {
        scan.unclosed = true;
        return;
    }
    if (c[pos] != ')') scan.unclosed = true;
    ++pos;
}

void ScanExpression(const std::string& c, std::size_t& pos, Scan& scan) {
    ScanFactor(c, pos, scan);
    while (pos < c.size() && IsInfix(c[pos])) {
        ++pos;
        ScanFactor(c, pos, scan);
    }
}

// The value of a target that is a plain run of digits, else -1.
int64_t ConstantTarget(const std::string& text) {
    if (text.empty() || !std::all_of(text.begin(), text.end(), IsDigit)) return -1;
    int64_t value = 0;
    for (const char c : text) value = std::min<int64_t>(value * 10 + (c - '0'), 99999999);
    return value;
}

struct StoredLine {
    std::string text;
    long fileLine;
    bool misplaced = false;  // stored elsewhere or otherwise than it reads: said once, not checked further
};

class Checker {
public:
    std::vector<Finding> Run(const std::string& bytes) {
        ReadLines(bytes);
        for (const auto& [number, line] : program_) {
            const std::string c = Compact(line.text);
            if (c.empty()) continue;
            if (c.size() > 1 && c[1] == '=') continue;
            if (c[0] == 'f' && c.size() > 3) forVariables_.insert(c[3]);
            if (c[0] == 'g' && c.size() > 2 && c[2] == 's') hasGosub_ = true;
        }
        for (const auto& [number, line] : program_) {
            if (number != 0 && !line.misplaced) CheckStatement(number, line);
        }
        std::stable_sort(findings_.begin(), findings_.end(),
                         [](const Finding& a, const Finding& b) { return a.fileLine < b.fileLine; });
        return std::move(findings_);
    }

private:
    void Add(long fileLine, int32_t programLine, std::string text) {
        findings_.push_back(Finding{fileLine, programLine, std::move(text)});
    }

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
                Add(fileLine, -1,
                    "longer than " + std::to_string(MaxFileLineLength) + " characters: left out when loaded");
                continue;
            }
            StoreFileLine(line, fileLine);
        }
        if (const auto zero = program_.find(0); zero != program_.end()) {
            Add(zero->second.fileLine, 0, "line 0 is stored but never runs: a run starts at line 1");
        }
    }

    void StoreFileLine(std::string line, long fileLine) {
        if (const std::size_t zero = line.find('\0'); zero != std::string::npos) {
            Add(fileLine, -1, "holds a zero byte: the rest of the line after it is dropped");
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
            Add(fileLine, -1,
                "line number " + std::to_string(number) + " is outside 0 to " + std::to_string(LastLine) +
                    ": the line is not stored");
            return;
        }
        const std::size_t blank = line.find(' ');
        if (blank == std::string::npos) {
            const bool existed = program_.erase(number) > 0;
            if (line.empty()) {
                if (existed) Add(fileLine, 0, "an empty line deletes line 0");
            } else if (hasNumber && digits == line.size()) {
                Add(fileLine, number, "a number alone deletes line " + std::to_string(number));
            } else {
                Add(fileLine, number,
                    "no blank in the line: nothing is stored (the text starts after the first blank)" +
                        (existed ? "; line " + std::to_string(number) + " is deleted" : std::string()));
            }
            return;
        }
        const std::string text = line.substr(blank + 1);
        const bool misplaced = !hasNumber || blank < firstDigit || blank != digits;
        if (!hasNumber) {
            Add(fileLine, number,
                "does not start with a line number: " + Quote(text) + " is stored as line " + std::to_string(number));
        } else if (blank < firstDigit) {
            Add(fileLine, number, "starts with a blank: the stored text is " + Quote(text) + ", its number included");
        } else if (blank != digits) {
            Add(fileLine, number,
                "no blank right after the line number: the stored text is only " + Quote(text) +
                    ", what follows the first blank");
        } else if (const auto earlier = program_.find(number); earlier != program_.end()) {
            Add(fileLine, number,
                "line " + std::to_string(number) + " again: it replaces file line " +
                    std::to_string(earlier->second.fileLine));
        }
        program_[number] = StoredLine{text, fileLine, misplaced};
    }

    void CheckStatement(int32_t number, const StoredLine& line) {
        const std::string c = Compact(line.text);
        if (c.empty()) return;
        const auto at = [&](std::size_t k) { return k < c.size() ? c[k] : '\0'; };
        const auto say = [&](const std::string& text) {
            Add(line.fileLine, number, "line " + std::to_string(number) + ": " + text);
        };
        // A keyword counts by its first letter (and one more for a few); say
        // so when the rest of the word is not the statement's name.
        const auto keyword = [&](const std::string& word) {
            if (c.compare(0, word.size(), word) == 0) return;
            std::size_t letters = 0;
            while (letters < c.size() && IsLower(c[letters])) ++letters;
            say(Quote(c.substr(0, std::max<std::size_t>(letters, 1))) + " is read as " + word +
                " (a statement is known by its first letter)");
        };
        // An expression that must take all of `text`.
        const auto value = [&](const std::string& text, const char* what) {
            Scan scan;
            std::size_t pos = 0;
            ScanExpression(text, pos, scan);
            if (scan.missingValue) say(std::string("a value is missing in ") + what + ": it counts as 0");
            if (scan.unclosed) say(std::string("a '(' in ") + what + " is not closed by ')'");
            if (pos >= text.size()) return;
            const std::string rest = text.substr(pos);
            if (rest[0] == ':') {
                say("one statement per line: " + Quote(rest) + " is ignored");
            } else if (c[0] == 'p' && (rest[0] == ';' || rest[0] == ',')) {
                say("print shows one value: " + Quote(rest) + " is ignored (give each value a print line of its own)");
            } else {
                say(Quote(rest) + " after " + what + " is ignored");
            }
        };
        const auto jump = [&](const std::string& target, const char* what) {
            value(target, what);
            const int64_t to = ConstantTarget(target);
            if (to <= 0) return;
            if (to > SentinelLine) {
                say("jump to line " + std::to_string(to) + ", outside 0 to " + std::to_string(SentinelLine) +
                    ": the run stops with a message");
                return;
            }
            if (program_.count(static_cast<int32_t>(to)) > 0) return;
            const auto next = program_.lower_bound(static_cast<int32_t>(to));
            say("there is no line " + std::to_string(to) +
                (next == program_.end() ? std::string(": the run ends there")
                                        : ": the run goes on at line " + std::to_string(next->first)));
        };
        const auto variable = [&](const std::string& word) {
            if (c.size() == word.size()) {
                say(word + " without a variable uses " + Char(c.back()) + ", the keyword's last letter");
            } else if (c.size() > word.size() + 1) {
                say(word + " takes one variable: the last character, " + Char(c.back()) + ", is used");
            }
        };

        if (at(1) == '=') {
            if (at(3) == 'n') {
                if (c.compare(2, 4, "rnd(") != 0) {
                    say("the 'n' in the fourth place makes this the random form: a random number with the bound " +
                        Quote(c.substr(std::min<std::size_t>(5, c.size()))) + ", read from the sixth character");
                    return;
                }
                value(c.substr(5), "the bound");
                return;
            }
            value(c.substr(2), "the value");
            return;
        }
        switch (c[0]) {
        case '\'': return;
        case 'e':
            if (c != "end") say(Quote(c) + " is read as end: every statement starting with e ends the run");
            return;
        case 'f': {
            keyword("for");
            if (at(4) != '=')
                say("for reads its variable from the fourth character, " + Char(at(3)) +
                    ", and its start from the sixth");
            const std::size_t to = c.find("to");
            if (to == std::string::npos) {
                say("for without to: the limit is 0");
                value(c.substr(std::min<std::size_t>(5, c.size())), "the start");
                return;
            }
            value(to > 5 ? c.substr(5, to - 5) : std::string(), "the start");
            value(c.substr(to + 2), "the limit");
            return;
        }
        case 'g':
            if (at(2) == 's') {
                keyword("gosub");
                jump(c.substr(std::min<std::size_t>(5, c.size())), "the target");
            } else {
                keyword("goto");
                jump(c.substr(std::min<std::size_t>(4, c.size())), "the target");
            }
            return;
        case 'i': {
            if (at(1) == 'n') {
                keyword("input");
                variable("input");
                return;
            }
            keyword("if");
            const std::size_t th = c.find("th");
            if (th == std::string::npos) {
                say("if without then: a true condition ends the run");
                return;
            }
            if (c.compare(th, 4, "then") != 0) say(Quote(c.substr(th, 4)) + " is read as then");
            value(th > 2 ? c.substr(2, th - 2) : std::string(), "the condition");
            const std::string target = c.substr(std::min(th + 4, c.size()));
            if (target.size() >= 2 && IsLower(target[0]) &&
                (IsLower(target[1]) || target[1] == '=' || target[1] == '"')) {
                say("then must be followed by a line number: " + Quote(target) +
                    " is not run; a true condition jumps to the line numbered by the variable " + Char(target[0]));
                return;
            }
            jump(target, "the target");
            return;
        }
        case 'k':
            keyword("key");
            variable("key");
            return;
        case 'n':
            keyword("next");
            variable("next");
            if (forVariables_.count(c.back()) == 0) {
                say("next " + std::string(1, c.back()) + " without a for of " + Char(c.back()) + " in the program");
            }
            return;
        case 'p':
            keyword("print");
            if (at(5) == '"') {
                const std::string shown = c.size() > 6 ? c.substr(6, c.size() - 7) : std::string();
                if (c.size() < 7 || c.back() != '"') {
                    say("the closing double quote is missing: the last character is not printed");
                } else if (shown.find('"') != std::string::npos) {
                    say("print shows one text: this prints " + Quote(shown));
                }
                return;
            }
            value(c.substr(std::min<std::size_t>(5, c.size())), "the value");
            return;
        case 'r':
            if (at(2) == 'm') {
                keyword("rem");
                return;
            }
            keyword("return");
            if (!hasGosub_) say("return with no gosub in the program: the run stops with a message");
            return;
        case 's':
            keyword("sound");
            value(c.substr(std::min<std::size_t>(5, c.size())), "the value");
            return;
        case 'v':
            keyword("vibrate");
            value(c.substr(std::min<std::size_t>(7, c.size())), "the value");
            return;
        case 'w':
            keyword("wait");
            value(c.substr(std::min<std::size_t>(4, c.size())), "the value");
            return;
        default: break;
        }
        std::string hint;
        if (IsUpper(c[0])) {
            hint = " (statements are lower case)";
        } else if (c.compare(0, 3, "let") == 0) {
            hint = " (there is no let: write x=3)";
        } else if (IsDigit(c[0])) {
            hint = " (a second line number?)";
        }
        say(Char(c[0]) + " starts no statement: the line does nothing" + hint);
    }

    std::map<int32_t, StoredLine> program_;
    std::set<char> forVariables_;
    bool hasGosub_ = false;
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
