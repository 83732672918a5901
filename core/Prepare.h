// Statement preparation: the in-store rewrite of comparison pairs and the compaction into LineBuffer.
#pragma once

#include "CoreState.h"

namespace marigold {

// Rewrites "<>", "<=" and ">=" in `stored` (in place, same length) unless it
// holds a double quote, then copies it into LineBuffer without the blanks and
// tabs outside double quotes, and sets LastChar and StatementLength.
void PrepareStatement(CoreState& core, char* stored);

// Replaces every `pair` in `text` by `code` and a blank, each search from the start.
void RewritePair(char* text, const char* pair, char code);

}  // namespace marigold
