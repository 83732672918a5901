// Keeps an unsaved program when a slip at the terminal would throw it away.
#pragma once

#include <cstdio>
#include <string>

#include "CoreState.h"

namespace marigold::console {

namespace platform {
class OwnFolder;
}

// Remembers the program as it was last loaded, saved or cleared, and before
// new, quit or the end of input writes the program in memory to the recovery
// file when it differs from that. Runs rewrite comparison pairs in the
// stored lines; a program that differs only by those rewrites counts as
// unchanged.
class Recovery {
public:
    // `folder` is where recovered.bas goes; null when there is none, with
    // the reason in `problem` (reported when a program would be lost).
    Recovery(platform::OwnFolder* folder, std::string problem);

    // The program now in memory is kept elsewhere (just loaded, saved or cleared).
    void MarkKept(const CoreState& core);
    // Whether the program differs from the one last kept.
    bool Changed(const CoreState& core) const;

    // Called before the program is thrown away. Writes a changed program to
    // the recovery file (atomically, as save does, but never through a link)
    // and says so on `err`, with the load command that brings it back, after
    // `takenAs` (what the typed line was taken as, when it was not the
    // command's own word).
    // When it cannot be written and `command` names the command that would
    // throw it away (new, quit; null for the end of input, which goes ahead),
    // false the first time for a given program and command, so that it
    // stays; only that same command again gives true: another command that
    // would throw the program away is refused once in its turn.
    bool BeforeDiscard(const CoreState& core, std::FILE* err, const char* command, const std::string& takenAs = {});

    const std::string& File() const { return file_; }

private:
    bool Write(const CoreState& core, std::FILE* err);

    platform::OwnFolder* folder_;
    std::string file_;
    std::string problem_;
    std::string kept_;            // the listing of the program last kept, pairs rewritten
    std::string refused_;         // the listing of the program a failed write last held back
    std::string refusedCommand_;  // the command that was refused then
};

// The program as its listing would read after every line had run once: the
// comparison pairs rewritten wherever a run would rewrite them.
std::string RewrittenListing(const CoreState& core);

}  // namespace marigold::console
