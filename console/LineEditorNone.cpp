// Builds without a line-editing library read plain lines, even at a terminal.
#include "LineEditor.h"

namespace marigold::console {

bool LineEditingBuiltIn() { return false; }

std::unique_ptr<LineEditor> OpenLineEditor(const std::string&) { return nullptr; }

}  // namespace marigold::console
