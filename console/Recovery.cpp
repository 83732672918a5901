// The recovery file: written only for a person at a terminal, only when needed.
#include "Recovery.h"

#include <cerrno>
#include <cstring>
#include <filesystem>
#include <utility>
#include <vector>

#include "Platform.h"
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

namespace {
const char* const RecoveryName = "recovered.bas";
}

// With no folder, `file_` stays empty and `problem_` is what gets reported instead.
Recovery::Recovery(platform::OwnFolder* folder, std::string problem)
    : folder_(folder),
      file_(folder == nullptr ? std::string() : (std::filesystem::path(folder->Path()) / RecoveryName).string()),
      problem_(std::move(problem)) {}

bool Recovery::Write(const CoreState& core, std::FILE* err) {
    // A new file in the checked folder, put in place by name: a link planted
    // under that name is replaced, never followed.
    std::string temp;
    // `folder_` is not checked here; `BeforeDiscard` calls `Write` only when `folder_` is
    // non-null.
    std::FILE* f = folder_->CreateTemporary(temp);
    if (f == nullptr) {
        std::fprintf(err, "marigold: %s: cannot create a temporary file beside it: %s\n", file_.c_str(),
                     std::strerror(errno));
        return false;
    }
    bool ok = WriteProgramText(core, f) && platform::FlushToDisk(f);
    // errno is taken at once, before `fclose` can change it; a close failure replaces it only when
    // the write itself had succeeded.
    int error = errno;
    if (std::fclose(f) != 0 && ok) {
        ok = false;
        error = errno;
    }
    // The temporary file takes the recovery name only after all of it was written and flushed, so
    // a failed write leaves any earlier recovery file as it was.
    if (ok && !folder_->Replace(temp, RecoveryName)) {
        ok = false;
        error = errno;
    }
    if (!ok) {
        folder_->Remove(temp);
        std::fprintf(err, "marigold: %s: cannot write: %s\n", file_.c_str(), std::strerror(error));
    }
    return ok;
}

// Clearing the refusal means a command held back before must be given twice again for a later
// program.
void Recovery::MarkKept(const CoreState& core) {
    kept_ = RewrittenListing(core);
    refused_.clear();
    refusedCommand_.clear();
}

bool Recovery::Changed(const CoreState& core) const { return RewrittenListing(core) != kept_; }

bool Recovery::BeforeDiscard(const CoreState& core, std::FILE* err, const char* command, const std::string& takenAs) {
    const std::string listing = RewrittenListing(core);
    // An empty program, or one equal to the kept listing, is never written.
    if (listing == kept_ || listing.empty()) return true;
    const std::string why = takenAs.empty() ? std::string() : takenAs + "; ";
    if (folder_ != nullptr && Write(core, err)) {
        std::fprintf(err, "marigold: %sthe unsaved program was written to %s; type 'load %s' to get it back\n",
                     why.c_str(), file_.c_str(), file_.c_str());
        // Marked kept, so a second discard of the same program writes nothing more.
        kept_ = listing;
        return true;
    }
    if (folder_ == nullptr) std::fprintf(err, "marigold: no place for a recovery file: %s\n", problem_.c_str());
    // Asked again: the person means it.
    if (command == nullptr || (listing == refused_ && refusedCommand_ == command)) return true;
    refused_ = listing;
    refusedCommand_ = command;
    std::fprintf(err, "marigold: %sthe unsaved program is still here; save it, or give the command again to drop it\n",
                 why.c_str());
    return false;
}

}  // namespace marigold::console
