// The recovery file: written only for a person at a terminal, only when needed.
#include "Recovery.h"

#include <filesystem>
#include <utility>
#include <vector>

#include "Prepare.h"
#include "ProgramFiles.h"
#include "ProgramStore.h"

namespace marigold::console {

std::string RewrittenListing(const CoreState& core) {
    std::string listing;
    std::vector<char> text;
    ForEachLine(core, [&](int32_t line, const char* stored) {
        text.assign(stored, stored + std::char_traits<char>::length(stored) + 1);
        // The rewrite a run makes, so that a run alone changes nothing here.
        if (std::char_traits<char>::find(stored, text.size() - 1, '"') == nullptr) {
            RewritePair(text.data(), "<>", '#');
            RewritePair(text.data(), "<=", '$');
            RewritePair(text.data(), ">=", '!');
        }
        listing += std::to_string(line);
        listing += ' ';
        listing += text.data();
        listing += '\n';
    });
    return listing;
}

Recovery::Recovery(const std::string& folder, std::string problem)
    : file_(folder.empty() ? std::string() : (std::filesystem::path(folder) / "recovered.bas").string()),
      problem_(std::move(problem)) {}

void Recovery::MarkKept(const CoreState& core) {
    kept_ = RewrittenListing(core);
    refused_.clear();
}

bool Recovery::Changed(const CoreState& core) const { return RewrittenListing(core) != kept_; }

bool Recovery::BeforeDiscard(const CoreState& core, std::FILE* err, bool mayRefuse, const std::string& takenAs) {
    const std::string listing = RewrittenListing(core);
    if (listing == kept_ || listing.empty()) return true;
    const std::string why = takenAs.empty() ? std::string() : takenAs + "; ";
    if (!file_.empty() && SaveProgramFile(core, file_, err)) {
        std::fprintf(err, "marigold: %sthe unsaved program was written to %s; type 'load %s' to get it back\n",
                     why.c_str(), file_.c_str(), file_.c_str());
        kept_ = listing;
        return true;
    }
    if (file_.empty()) std::fprintf(err, "marigold: no place for a recovery file: %s\n", problem_.c_str());
    if (!mayRefuse || listing == refused_) return true;  // asked again: the person means it
    refused_ = listing;
    std::fprintf(err, "marigold: %sthe unsaved program is still here; save it, or give the command again to drop it\n",
                 why.c_str());
    return false;
}

}  // namespace marigold::console
