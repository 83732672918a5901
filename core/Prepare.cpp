// Statement preparation.
#include "Prepare.h"

#include <cstring>
#include <iterator>

#include "Grammar.h"

namespace marigold {

void RewritePair(char* text, const char* pair, char code) {
    while (char* found = std::strstr(text, pair)) {
        found[0] = code;
        found[1] = ' ';
    }
}

void PrepareStatement(CoreState& core, char* stored) {
    if (std::strchr(stored, '"') == nullptr) {
        static_assert(std::size(ComparisonPairs) == 3);
        RewritePair(stored, ComparisonPairs[0].Pair, ComparisonPairs[0].Code);
        RewritePair(stored, ComparisonPairs[1].Pair, ComparisonPairs[1].Code);
        RewritePair(stored, ComparisonPairs[2].Pair, ComparisonPairs[2].Code);
    }
    char* out = core.LineBuffer;
    std::size_t length = 0;
    unsigned quotes = 0;
    // A stored text is at most MaxLineLength characters, so the copy always fits;
    // the bound keeps that true even for a text that did not come from StoreLine.
    for (const char* in = stored; *in != '\0' && length < MaxLineLength; ++in) {
        const char c = *in;
        if (c == '"') ++quotes;
        if ((quotes & 1U) == 0 && (c == ' ' || c == '\t')) continue;
        out[length++] = c;
    }
    out[length] = '\0';
    core.StatementLength = length;
    // An empty statement has no last character; its terminator stands in.
    core.LastChar = length == 0 ? 0 : length - 1;
}

}  // namespace marigold
