// Program files: whole-file reads and atomic replacing writes.
#include "ProgramFiles.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <climits>
#include <cstdlib>
#include <cstring>
#include <memory>
#include <vector>

#include "LineReader.h"
#include "ProgramStore.h"
#include "ProgramText.h"

namespace marigold::console {
namespace {

// A loaded line holds at most this many characters before its line feed.
constexpr std::size_t MaxFileLineLength = MaxLineLength - 1;

struct FileCloser {
    void operator()(std::FILE* f) const { std::fclose(f); }
};
using File = std::unique_ptr<std::FILE, FileCloser>;

void Report(std::FILE* err, const std::string& name, const char* what, int error) {
    std::fprintf(err, "marigold: %s: %s: %s\n", name.c_str(), what, std::strerror(error));
}

bool WriteLines(const CoreState& core, std::FILE* f) {
    bool ok = true;
    ForEachLine(core, [&](int32_t line, const char* text) {
        if (ok && std::fprintf(f, ProgramLineFormat, static_cast<int>(line), text) < 0) ok = false;
    });
    return ok && std::fflush(f) == 0;
}

// Writes straight into a target that is not a regular file.
void SaveDirect(const CoreState& core, const std::string& name, std::FILE* err) {
    File f(std::fopen(name.c_str(), "w"));
    if (!f) return Report(err, name, "cannot open for writing", errno);
    if (!WriteLines(core, f.get())) return Report(err, name, "cannot write", errno);
    if (std::fclose(f.release()) != 0) Report(err, name, "cannot write", errno);
}

}  // namespace

bool StoreLineReporting(CoreState& core, std::FILE* err, const char* source) {
    if (StoreLine(core) != StoreResult::OutOfMemory) return true;
    const int32_t line = core.Rules.ReadLineNumber(core.LineBuffer);  // only to name it
    std::fprintf(err, "marigold: %sout of memory: line %d not stored\n", source, static_cast<int>(line));
    return false;
}

void LoadProgramFile(CoreState& core, const std::string& name, std::FILE* err) {
    File f(std::fopen(name.c_str(), "r"));
    if (!f) return Report(err, name, "cannot open", errno);
    // The whole file first, bounded: an endless source (a device, a pipe
    // that never ends) is refused instead of filling memory.
    std::string bytes;
    char chunk[65536];
    for (;;) {
        const std::size_t got = std::fread(chunk, 1, sizeof chunk, f.get());
        bytes.append(chunk, got);
        if (bytes.size() > MaxProgramFileSize) {
            std::fprintf(err, "marigold: %s: larger than %zu bytes, not loaded\n", name.c_str(), MaxProgramFileSize);
            return;
        }
        if (got < sizeof chunk) break;
    }
    if (std::ferror(f.get())) return Report(err, name, "cannot read", errno == 0 ? EIO : errno);
    f.reset();

    std::vector<std::string> lines;
    if (!bytes.empty()) {
        File text(fmemopen(bytes.data(), bytes.size(), "r"));
        if (!text) return Report(err, name, "cannot read", errno);
        std::string line;
        long lineNumber = 0;
        for (;;) {
            const ReadStatus status = ReadLine(text.get(), line, MaxFileLineLength);
            if (status == ReadStatus::End) break;
            ++lineNumber;
            if (status == ReadStatus::Line) {
                lines.push_back(line);
            } else if (status == ReadStatus::TooLong) {
                std::fprintf(err, "marigold: %s:%ld: line longer than %zu characters left out\n", name.c_str(),
                             lineNumber, MaxFileLineLength);
            } else {
                return Report(err, name, "cannot read", errno == 0 ? EIO : errno);
            }
        }
        if (bytes.back() != '\n') {
            std::fprintf(err, "marigold: %s:%ld: the file ends inside this line; it is loaded as it stands\n",
                         name.c_str(), lineNumber);
        }
    }
    const std::string source = name + ": ";
    for (const std::string& text : lines) {
        std::memcpy(core.LineBuffer, text.c_str(), text.size() + 1);
        StoreLineReporting(core, err, source.c_str());
    }
}

void SaveProgramFile(const CoreState& core, const std::string& name, std::FILE* err) {
    // Resolve a link so that the file it names is replaced, not the link.
    std::string target = name;
    struct stat info {};
    if (lstat(name.c_str(), &info) == 0 && S_ISLNK(info.st_mode)) {
        if (char* real = realpath(name.c_str(), nullptr)) {
            target = real;
            std::free(real);
        }
    }
    const bool exists = stat(target.c_str(), &info) == 0;
    if (exists && !S_ISREG(info.st_mode)) return SaveDirect(core, target, err);

    const std::size_t slash = target.rfind('/');
    const std::string dir = slash == std::string::npos ? std::string() : target.substr(0, slash + 1);
    const std::string base = slash == std::string::npos ? target : target.substr(slash + 1);
    std::string temp = dir + "." + base + ".XXXXXX";
    const int fd = mkstemp(temp.data());
    if (fd < 0) return Report(err, name, "cannot create a temporary file beside it", errno);

    mode_t mode = 0;
    if (exists) {
        mode = info.st_mode & 07777;
    } else {
        const mode_t mask = umask(0);
        umask(mask);
        mode = 0666 & ~mask;
    }
    fchmod(fd, mode);

    File f(fdopen(fd, "w"));
    if (!f) {
        const int error = errno;
        close(fd);
        unlink(temp.c_str());
        return Report(err, name, "cannot write", error);
    }
    bool ok = WriteLines(core, f.get()) && fsync(fd) == 0;
    int error = errno;
    if (std::fclose(f.release()) != 0 && ok) {
        ok = false;
        error = errno;
    }
    if (ok && std::rename(temp.c_str(), target.c_str()) != 0) {
        ok = false;
        error = errno;
    }
    if (!ok) {
        unlink(temp.c_str());
        Report(err, name, "cannot write", error);
    }
}

}  // namespace marigold::console
