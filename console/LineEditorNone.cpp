// Builds without a line-editing library read plain lines, even at a terminal.
#include "LineEditor.h"

namespace marigold::console {

bool LineEditingBuiltIn() { return false; }

std::unique_ptr<LineEditor> OpenLineEditor(platform::OwnFolder*) { return nullptr; }

}  // namespace marigold::console
