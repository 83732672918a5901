// Program files: whole-file reads and atomic replacing writes.
#include "ProgramFiles.h"

#include <cerrno>
#include <cstring>
#include <filesystem>
#include <memory>
#include <string_view>
#include <system_error>
#include <vector>

#include "LineReader.h"
#include "Platform.h"
#include "ProgramStore.h"
#include "ProgramText.h"
#include "RunCache.h"

namespace marigold::console {
namespace {

struct FileCloser {
    void operator()(std::FILE* f) const { std::fclose(f); }
};
using File = std::unique_ptr<std::FILE, FileCloser>;

bool Report(std::FILE* err, const std::string& name, const char* what, int error) {
    std::fprintf(err, "marigold: %s: %s: %s\n", ShownName(name).c_str(), what, std::strerror(error));
    return false;
}

// A file that cannot be opened or created for want of its folder says so.
bool ReportMissingFolder(std::FILE* err, const std::string& name, int error) {
    if (error != ENOENT) return false;
    const std::string folder = MissingFolder(name);
    if (folder.empty()) return false;
    std::fprintf(err, "marigold: %s: the folder %s does not exist\n", ShownName(name).c_str(),
                 ShownName(folder).c_str());
    return true;
}

// Takes the next line off `rest`: up to its line feed, which goes with it,
// and a CR right before that line feed. The last line may lack its line feed.
// A line over `limit` characters is taken off whole and reported TooLong.
ReadStatus NextLine(std::string_view& rest, std::string& line, std::size_t limit) {
    if (rest.empty()) return ReadStatus::End;
    const std::size_t feed = rest.find('\n');
    std::string_view text = rest.substr(0, feed);
    rest.remove_prefix(feed == std::string_view::npos ? rest.size() : feed + 1);
    if (feed != std::string_view::npos && !text.empty() && text.back() == '\r') text.remove_suffix(1);
    if (text.size() > limit) {
        line.clear();
        return ReadStatus::TooLong;
    }
    line.assign(text);
    return ReadStatus::Line;
}

// A file that could not be used, and why, in one line.
bool Refuse(std::FILE* err, const std::string& name, const char* why) {
    std::fprintf(err, "marigold: %s: %s\n", ShownName(name).c_str(), why);
    return false;
}

// Writes straight into a target that is not a regular file.
bool SaveDirect(const CoreState& core, const std::string& name, std::FILE* err) {
    File f(platform::OpenDirectly(name));
    if (!f) {
        if (errno == ENXIO) return Refuse(err, name, "a pipe that nobody reads, not saved");
        return Report(err, name, "cannot open for writing", errno);
    }
    if (!WriteProgramText(core, f.get())) return Report(err, name, "cannot write", errno);
    if (std::fclose(f.release()) != 0) return Report(err, name, "cannot write", errno);
    return true;
}

}  // namespace

bool WriteProgramText(const CoreState& core, std::FILE* f) {
    bool ok = true;
    ForEachLine(core, [&](int32_t line, const char* text) {
        if (ok && std::fprintf(f, ProgramLineFormat, static_cast<int>(line), text) < 0) ok = false;
    });
    return ok && std::fflush(f) == 0;
}

bool AppendShown(std::string& shown, const std::string& text) {
    bool control = false;
    for (const char c : text) {
        const auto byte = static_cast<unsigned char>(c);
        if (byte < 32 || byte == 127) {
            char hex[8];
            std::snprintf(hex, sizeof hex, "\\x%02X", byte);
            shown += hex;
            control = true;
        } else {
            shown += c;
        }
    }
    return control;
}

std::string ShownName(const std::string& name) {
    const auto blank = [](char c) { return c == ' ' || c == '\t'; };
    std::string shown;
    const bool control = AppendShown(shown, name);
    const bool quote = control || name.empty() || blank(name.front()) || blank(name.back());
    return quote ? "'" + shown + "'" : shown;
}

std::string MissingFolder(const std::string& name) {
    namespace fs = std::filesystem;
    std::error_code error;
    const fs::path folder = fs::path(name).parent_path();
    if (folder.empty() || fs::exists(folder, error) || error) return {};
    return folder.string();
}

FileRead ReadProgramBytes(std::FILE* f, std::string& bytes) {
    char chunk[65536];
    for (;;) {
        const std::size_t got = std::fread(chunk, 1, sizeof chunk, f);
        bytes.append(chunk, got);
        if (bytes.size() > MaxProgramFileSize) return FileRead::TooLarge;
        if (got < sizeof chunk) break;
    }
    return std::ferror(f) ? FileRead::Failed : FileRead::Whole;
}

bool StoreLineReporting(CoreState& core, std::FILE* err, const char* source) {
    if (StoreLine(core) != StoreResult::OutOfMemory) return true;
    const int32_t line = core.Rules.ReadLineNumber(core.LineBuffer);  // only to name it
    std::fprintf(err, "marigold: %sout of memory: line %d not stored\n", source, static_cast<int>(line));
    return false;
}

bool LoadProgramFile(CoreState& core, const std::string& name, std::FILE* err, bool skipHashBang) {
    // Binary, with CR LF folded by the line splitter: text mode would also take
    // a byte 26 for the end of the file on some systems and cut the load short.
    bool notRegular = false;
    File f(platform::OpenForReading(name, "rb", notRegular));
    if (notRegular) return Refuse(err, name, "not a regular file, not loaded");
    if (!f) {
        const int error = errno;
        return ReportMissingFolder(err, name, error) ? false : Report(err, name, "cannot open", error);
    }
    // The whole file first, and the memory of the compiled code, which a
    // load makes stale anyway, is given up for it.
    if (core.Cache != nullptr) ReleaseRunCode(core);
    std::string bytes;
    switch (ReadProgramBytes(f.get(), bytes)) {
    case FileRead::Whole: break;
    case FileRead::TooLarge:
        std::fprintf(err, "marigold: %s: larger than %zu bytes, not loaded\n", ShownName(name).c_str(),
                     MaxProgramFileSize);
        return false;
    case FileRead::Failed: return Report(err, name, "cannot read", errno == 0 ? EIO : errno);
    }
    f.reset();

    if (!bytes.empty() && bytes.find('\n') == std::string::npos && bytes.find('\r') != std::string::npos) {
        // A file from a system whose lines end in CR alone reads as one line:
        // said first, before what is said of that line.
        std::fprintf(err, "marigold: %s: the file has CRs but no line feeds; a CR alone does not end a line\n",
                     ShownName(name).c_str());
    }
    std::vector<std::string> lines;
    bool whole = true;
    std::string_view rest = bytes;
    std::string line;
    long lineNumber = 0;
    ReadStatus status = ReadStatus::End;
    for (;;) {
        const ReadStatus next = NextLine(rest, line, MaxFileLineLength);
        if (next == ReadStatus::End) break;
        status = next;
        ++lineNumber;
        if (status == ReadStatus::Line) {
            if (lineNumber > 1 || !skipHashBang || line.compare(0, 2, "#!") != 0) lines.push_back(line);
        } else {
            whole = false;
            std::fprintf(err, "marigold: %s:%ld: line longer than %zu characters left out\n", ShownName(name).c_str(),
                         lineNumber, MaxFileLineLength);
        }
    }
    // A last line left out has had its notice; one that is loaded gets this one.
    if (!bytes.empty() && bytes.back() != '\n' && status == ReadStatus::Line) {
        std::fprintf(err, "marigold: %s:%ld: the file ends inside this line; it is loaded as it stands\n",
                     ShownName(name).c_str(), lineNumber);
    }
    const std::string source = ShownName(name) + ": ";
    for (const std::string& text : lines) {
        std::memcpy(core.LineBuffer, text.c_str(), text.size() + 1);
        if (!StoreLineReporting(core, err, source.c_str())) whole = false;
    }
    return whole;
}

bool SaveProgramFile(const CoreState& core, const std::string& name, std::FILE* err) {
    bool danglingLink = false;
    const std::string target = platform::SaveTarget(name, danglingLink);
    if (danglingLink) return Refuse(err, name, "a link to a file that does not exist, not saved");
    switch (platform::KindOf(target)) {
    case platform::FileKind::Missing:
    case platform::FileKind::Regular: break;
    case platform::FileKind::ReadOnly: return Refuse(err, name, "read-only, not saved");
    case platform::FileKind::Device:
    case platform::FileKind::Folder: return SaveDirect(core, target, err);
    case platform::FileKind::Other: return Refuse(err, name, "not a regular file, not saved");
    }

    std::string temp;
    File f(platform::CreateFileBeside(target, temp));
    if (!f) {
        const int error = errno;
        if (ReportMissingFolder(err, name, error)) return false;
        return Report(err, name, "cannot create a temporary file beside it", error);
    }
    bool ok = WriteProgramText(core, f.get()) && platform::FlushToDisk(f.get());
    int error = errno;
    if (std::fclose(f.release()) != 0 && ok) {
        ok = false;
        error = errno;
    }
    if (ok && !platform::MoveIntoPlace(temp, target)) {
        ok = false;
        error = errno;
    }
    if (!ok) {
        platform::RemoveFile(temp);
        return Report(err, name, "cannot write", error);
    }
    return true;
}

}  // namespace marigold::console
