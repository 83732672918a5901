#include "FileStore.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <fstream>
#include <iterator>
#include <system_error>
#include <vector>

namespace rimsim {

namespace fs = std::filesystem;

namespace {

std::optional<std::string> ReadWhole(const fs::path& path) {
    const int fd = ::open(path.c_str(), O_RDONLY | O_NOFOLLOW | O_CLOEXEC);
    if (fd < 0) {
        return std::nullopt;
    }
    struct stat info {};
    if (::fstat(fd, &info) != 0 || !S_ISREG(info.st_mode)) {
        ::close(fd);
        return std::nullopt;
    }
    std::string content;
    char buffer[4096];
    for (;;) {
        const ssize_t got = ::read(fd, buffer, sizeof buffer);
        if (got < 0 && errno == EINTR) {
            continue;
        }
        if (got <= 0) {
            break;
        }
        content.append(buffer, static_cast<std::size_t>(got));
    }
    ::close(fd);
    return content;
}

bool IsRegularFile(const fs::path& path, off_t* size) {
    struct stat info {};
    if (::lstat(path.c_str(), &info) != 0 || !S_ISREG(info.st_mode)) {
        return false;
    }
    *size = info.st_size;
    return true;
}

}  // namespace

fs::path DefaultStoreFolder() {
    if (const char* data = std::getenv("XDG_DATA_HOME"); data != nullptr && data[0] == '/') {
        return fs::path(data) / "rimsim" / "store";
    }
    if (const char* home = std::getenv("HOME"); home != nullptr && home[0] == '/') {
        return fs::path(home) / ".local" / "share" / "rimsim" / "store";
    }
    return fs::path("rimsim-store");
}

FileStore::FileStore(fs::path folder, bool refuseChanges) : folder_(std::move(folder)), refuseChanges_(refuseChanges) {
    std::error_code ignored;
    fs::create_directories(folder_, ignored);
}

bool FileStore::NameAllowed(const char* name) {
    if (name == nullptr || name[0] == '\0') {
        return false;
    }
    const std::size_t length = std::strlen(name);
    if (length > NameLimit) {
        return false;
    }
    if (std::strcmp(name, ".") == 0 || std::strcmp(name, "..") == 0) {
        return false;
    }
    return std::strchr(name, '/') == nullptr && std::strchr(name, '\\') == nullptr;
}

bool FileStore::Matches(const char* pattern, const char* name) {
    // Iterative glob with one backtrack point for the last '*'.
    const char* starPattern = nullptr;
    const char* starName = nullptr;
    while (*name != '\0') {
        if (*pattern == '*') {
            starPattern = ++pattern;
            starName = name;
        } else if (*pattern != '\0' && (*pattern == '?' || *pattern == *name)) {
            ++pattern;
            ++name;
        } else if (starPattern != nullptr) {
            pattern = starPattern;
            name = ++starName;
        } else {
            return false;
        }
    }
    while (*pattern == '*') {
        ++pattern;
    }
    return *pattern == '\0';
}

RimHandle FileStore::HandleOf(const std::string& name) {
    const auto found = std::find(names_.begin(), names_.end(), name);
    if (found != names_.end()) {
        return static_cast<RimHandle>(found - names_.begin());
    }
    if (names_.size() >= static_cast<std::size_t>(HandleLimit)) {
        return -1;
    }
    names_.push_back(name);
    return static_cast<RimHandle>(names_.size() - 1);
}

std::optional<fs::path> FileStore::PathOf(RimHandle handle) const {
    if (handle < 0 || static_cast<std::size_t>(handle) >= names_.size()) {
        return std::nullopt;
    }
    return folder_ / names_[static_cast<std::size_t>(handle)];
}

RimHandle FileStore::FindNext(RimHandle previous, const char* pattern) {
    if (pattern == nullptr) {
        return -1;
    }
    std::optional<std::string> after;
    if (previous >= 0) {
        if (static_cast<std::size_t>(previous) >= names_.size()) {
            return -1;
        }
        after = names_[static_cast<std::size_t>(previous)];
    }
    std::vector<std::string> matching;
    std::error_code error;
    for (fs::directory_iterator it(folder_, error), end; !error && it != end; it.increment(error)) {
        const std::string name = it->path().filename().string();
        off_t size = 0;
        if (NameAllowed(name.c_str()) && Matches(pattern, name.c_str()) && IsRegularFile(it->path(), &size)) {
            matching.push_back(name);
        }
    }
    // Byte order of names: stable whatever order the host lists them in.
    std::sort(matching.begin(), matching.end());
    for (const std::string& name : matching) {
        if (!after || name > *after) {
            return HandleOf(name);
        }
    }
    return -1;
}

const char* FileStore::Name(RimHandle handle) const {
    if (handle < 0 || static_cast<std::size_t>(handle) >= names_.size()) {
        return "";
    }
    return names_[static_cast<std::size_t>(handle)].c_str();
}

int32_t FileStore::Size(RimHandle handle) {
    const auto path = PathOf(handle);
    if (!path) {
        return -1;
    }
    for (auto& file : open_) {
        if (file && file->Handle == handle) {
            file->Used = true;
        }
    }
    off_t size = 0;
    if (!IsRegularFile(*path, &size)) {
        return 0;
    }
    return static_cast<int32_t>(std::min<off_t>(size, INT32_MAX));
}

RimHandle FileStore::GetHandle(const char* name) {
    if (!NameAllowed(name)) {
        return -1;
    }
    return HandleOf(name);
}

RimDescriptor FileStore::Open(RimHandle handle, int32_t /*mode*/) {
    const auto path = PathOf(handle);
    if (!path) {
        return -1;
    }
    for (std::size_t i = 0; i < open_.size(); ++i) {
        if (!open_[i]) {
            OpenFile file;
            file.Handle = handle;
            file.Content = ReadWhole(*path).value_or(std::string());
            open_[i] = std::move(file);
            return static_cast<RimDescriptor>(i);
        }
    }
    return -1;
}

FileStore::OpenFile* FileStore::Descriptor(RimDescriptor descriptor) {
    if (descriptor < 0 || descriptor >= DescriptorCount || !open_[static_cast<std::size_t>(descriptor)]) {
        return nullptr;
    }
    return &*open_[static_cast<std::size_t>(descriptor)];
}

int32_t FileStore::Read(RimDescriptor descriptor, void* destination, int32_t count) {
    OpenFile* file = Descriptor(descriptor);
    if (file == nullptr || destination == nullptr || count < 0) {
        return -1;
    }
    file->Used = true;
    const std::size_t available = file->Content.size() - file->ReadPosition;
    const std::size_t taken = std::min(available, static_cast<std::size_t>(count));
    std::memcpy(destination, file->Content.data() + file->ReadPosition, taken);
    file->ReadPosition += taken;
    return static_cast<int32_t>(taken);
}

int32_t FileStore::Write(RimDescriptor descriptor, const void* source, int32_t count) {
    OpenFile* file = Descriptor(descriptor);
    if (file == nullptr || source == nullptr || count < 0) {
        return -1;
    }
    file->Wrote = true;
    if (file->Written.size() + static_cast<std::size_t>(count) > FileSizeLimit) {
        // The file would grow past the store's limit: nothing of this descriptor is kept.
        file->Failed = true;
        return -1;
    }
    file->Written.append(static_cast<const char*>(source), static_cast<std::size_t>(count));
    return count;
}

bool FileStore::Commit(const fs::path& target, const std::string& content) const {
    if (refuseChanges_) {
        return false;
    }
    std::string temporary = (folder_ / ".rimsim-XXXXXX").string();
    std::vector<char> templ(temporary.begin(), temporary.end());
    templ.push_back('\0');
    const int fd = ::mkstemp(templ.data());
    if (fd < 0) {
        return false;
    }
    bool ok = true;
    std::size_t done = 0;
    while (ok && done < content.size()) {
        const ssize_t put = ::write(fd, content.data() + done, content.size() - done);
        if (put < 0 && errno == EINTR) {
            continue;
        }
        ok = put > 0;
        if (ok) {
            done += static_cast<std::size_t>(put);
        }
    }
    ok = ::fsync(fd) == 0 && ok;
    ok = ::close(fd) == 0 && ok;
    if (ok) {
        ::chmod(templ.data(), 0644);
        ok = ::rename(templ.data(), target.c_str()) == 0;
    }
    if (!ok) {
        ::unlink(templ.data());
    }
    return ok;
}

int32_t FileStore::Close(RimDescriptor descriptor, int32_t /*flags*/) {
    OpenFile* file = Descriptor(descriptor);
    if (file == nullptr) {
        return -1;
    }
    int32_t result = 0;
    if (file->Failed) {
        result = -1;
    } else if (file->Wrote || !file->Used) {
        const auto path = PathOf(file->Handle);
        result = path && Commit(*path, file->Written) ? 0 : -1;
    }
    open_[static_cast<std::size_t>(descriptor)].reset();
    return result;
}

int32_t FileStore::Delete(const char* name) {
    if (!NameAllowed(name) || refuseChanges_) {
        return -1;
    }
    const fs::path path = folder_ / name;
    off_t size = 0;
    if (!IsRegularFile(path, &size)) {
        return -1;
    }
    return ::unlink(path.c_str()) == 0 ? 0 : -1;
}

}  // namespace rimsim
