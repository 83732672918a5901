// The device's file store over a folder of the host: names, handles,
// descriptors, finding files, and saving a whole file at once.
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
#include <utility>
#include <vector>

namespace rimsim {

namespace fs = std::filesystem;

namespace {

// Gives the regular file's whole content, or nullopt when it cannot be opened or is not a regular
// file. O_NOFOLLOW makes the open fail on a symbolic link. A read error other than EINTR ends the
// loop, and the bytes read so far are returned.
std::optional<std::string> ReadWhole(const fs::path& path) {
    const int fd = ::open(path.c_str(), O_RDONLY | O_NOFOLLOW | O_CLOEXEC);
    if (fd < 0) {
        return std::nullopt;
    }
    // fstat checks the very file that was opened, so the type test and the reading concern the
    // same file.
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

// lstat does not follow links, so a symbolic link counts as not regular even when it points at a
// file. *size is written only when the result is true.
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
    // Only absolute values are used; a variable that is empty or relative is passed over as if
    // unset.
    if (const char* data = std::getenv("XDG_DATA_HOME"); data != nullptr && data[0] == '/') {
        return fs::path(data) / "rimsim" / "store";
    }
    if (const char* home = std::getenv("HOME"); home != nullptr && home[0] == '/') {
        return fs::path(home) / ".local" / "share" / "rimsim" / "store";
    }
    return fs::path("rimsim-store");
}

FileStore::FileStore(fs::path folder, bool refuseChanges) : folder_(std::move(folder)), refuseChanges_(refuseChanges) {
    // A folder that cannot be made is not reported here; later commits fail at mkstemp with the
    // host's reason.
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
    // The backslash is refused as well as the slash, so no allowed name holds either separator.
    return std::strchr(name, '/') == nullptr && std::strchr(name, '\\') == nullptr;
}

// On a mismatch after a star, the star takes one more character of the name and matching resumes
// just after it. Example: "a*c" against "abcc": 'b' fails, so the star takes 'b'; the first 'c'
// matches but the name goes on, so the star takes "bc" and the last 'c' matches: true.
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
    // Trailing stars match the empty rest, so "abc*" matches "abc".
    while (*pattern == '*') {
        ++pattern;
    }
    return *pattern == '\0';
}

bool FileStore::Live(RimHandle handle) const {
    // An empty name marks a released slot, which ReleaseIfFree leaves behind.
    return handle >= 0 && static_cast<std::size_t>(handle) < handles_.size() &&
           !handles_[static_cast<std::size_t>(handle)].Name.empty();
}

// There is one handle per name, so a name already held returns its handle. Otherwise the lowest
// released number comes first (released_ is a min-heap), then a new number below HandleLimit, then
// numbers the current find frees. The new entry has no holder; each caller sets its own flag
// (Gotten or Found) at once.
RimHandle FileStore::HandleOf(const std::string& name) {
    if (const auto found = byName_.find(name); found != byName_.end()) {
        return found->second;
    }
    RimHandle handle = -1;
    if (!released_.empty()) {
        handle = released_.top();
        released_.pop();
    } else if (handles_.size() < static_cast<std::size_t>(HandleLimit)) {
        handle = static_cast<RimHandle>(handles_.size());
        handles_.emplace_back();
    } else if (ReclaimFound()) {
        handle = released_.top();
        released_.pop();
    } else {
        return -1;
    }
    handles_[static_cast<std::size_t>(handle)] = HandleEntry{name};
    byName_.emplace(name, handle);
    return handle;
}

void FileStore::ReleaseIfFree(RimHandle handle) {
    if (!Live(handle)) {
        return;
    }
    HandleEntry& entry = handles_[static_cast<std::size_t>(handle)];
    // A handle goes only when no descriptor, no DbGetHandle and no find holds it.
    if (entry.Opens > 0 || entry.Gotten || entry.Found) {
        return;
    }
    // The map entry is erased before the reset, because erasing reads entry.Name.
    byName_.erase(entry.Name);
    entry = HandleEntry{};
    released_.push(handle);
}

std::optional<fs::path> FileStore::PathOf(RimHandle handle) const {
    if (!Live(handle)) {
        return std::nullopt;
    }
    // Each name behind a handle came from GetHandle or a listing, and both passed NameAllowed, so
    // the path stays inside the folder.
    return folder_ / handles_[static_cast<std::size_t>(handle)].Name;
}

// The handles a find gave go (those nothing else holds).
void FileStore::ReleaseFound() {
    for (const RimHandle handle : listing_.Given) {
        if (Live(handle)) {
            handles_[static_cast<std::size_t>(handle)].Found = false;
            ReleaseIfFree(handle);
        }
    }
    // The reset also ends the find: Active, Pattern, Names and Next start over.
    listing_ = Listing{};
}

// The handles the current find gave before its last one go, since a find is
// walked forward from the handle it gave last: when every number is taken,
// and when the find ends. True when one went.
bool FileStore::ReclaimFound() {
    // With fewer than two handles given, there is none before the last one to free.
    if (listing_.Given.size() < 2) {
        return false;
    }
    const RimHandle last = listing_.Given.back();
    for (const RimHandle handle : listing_.Given) {
        if (handle != last && Live(handle)) {
            handles_[static_cast<std::size_t>(handle)].Found = false;
            ReleaseIfFree(handle);  // one held otherwise goes when that ends
        }
    }
    // The last handle keeps its Found mark and stays alive until the next StartListing calls
    // ReleaseFound.
    listing_.Given.assign(1, last);
    return !released_.empty();
}

// The previous find's handles go first. A folder error ends the scan quietly, and the listing
// holds the names read before it.
void FileStore::StartListing(const char* pattern) {
    ReleaseFound();
    listing_.Active = true;
    listing_.Pattern = pattern;
    std::error_code error;
    for (fs::directory_iterator it(folder_, error), end; !error && it != end; it.increment(error)) {
        std::string name = it->path().filename().string();
        // The entry's own type where the host tells it; lstat otherwise.
        std::error_code typeError;
        // symlink_status does not follow links, so symbolic links are left out, as ReadWhole
        // refuses them.
        const fs::file_status status = it->symlink_status(typeError);
        if (typeError || !fs::is_regular_file(status)) {
            continue;
        }
        if (NameAllowed(name.c_str()) && Matches(pattern, name.c_str())) {
            listing_.Names.push_back(std::move(name));
        }
    }
    // Byte order of names: stable whatever order the host lists them in.
    std::sort(listing_.Names.begin(), listing_.Names.end());
}

// A negative previous starts a new find. A later step resumes after previous's name; the folder is
// listed again when the find has ended or the pattern text differs.
RimHandle FileStore::FindNext(RimHandle previous, const char* pattern) {
    if (pattern == nullptr) {
        return -1;
    }
    std::size_t position = 0;
    if (previous < 0) {
        StartListing(pattern);
    } else {
        if (!Live(previous)) {
            return -1;
        }
        // The name is copied before StartListing, because the ReleaseFound inside it may release
        // previous itself and clear its name.
        const std::string after = handles_[static_cast<std::size_t>(previous)].Name;
        if (!listing_.Active || listing_.Pattern != pattern) {
            StartListing(pattern);
        }
        const auto& names = listing_.Names;
        if (listing_.Next > 0 && listing_.Next <= names.size() && names[listing_.Next - 1] == after) {
            position = listing_.Next;  // the usual step: after the name given last
        } else {
            // upper_bound gives the first name greater than previous's. Example: names "a", "b",
            // "c", previous names "b" while Next is 1: position 2, so "c" comes next.
            position = static_cast<std::size_t>(std::upper_bound(names.begin(), names.end(), after) - names.begin());
        }
    }
    while (position < listing_.Names.size()) {
        const RimHandle handle = HandleOf(listing_.Names[position]);
        // Next moves on even when no handle was free, so a name that gets no handle is passed
        // over.
        listing_.Next = ++position;
        if (handle >= 0) {
            HandleEntry& entry = handles_[static_cast<std::size_t>(handle)];
            // A find stepped on from an earlier handle gives names again; the Found mark keeps
            // each handle in Given only once.
            if (!entry.Found) {
                entry.Found = true;
                listing_.Given.push_back(handle);
            }
            return handle;
        }
    }
    // The find ends: its handles go, but the last one, which the application
    // may still name; that one goes when the next find starts.
    ReclaimFound();
    listing_.Active = false;
    listing_.Names.clear();
    listing_.Next = 0;
    return -1;
}

const char* FileStore::Name(RimHandle handle) const {
    if (!Live(handle)) {
        return "";
    }
    // The pointer is into the entry's own string; the deque keeps it in place while handles are
    // added.
    return handles_[static_cast<std::size_t>(handle)].Name.c_str();
}

int32_t FileStore::Size(RimHandle handle) {
    const auto path = PathOf(handle);
    if (!path) {
        return -1;
    }
    // Every descriptor open on this handle counts as used, so closing it without writing commits
    // nothing.
    for (auto& file : open_) {
        if (file && file->Handle == handle) {
            file->Used = true;
        }
    }
    off_t size = 0;
    if (!IsRegularFile(*path, &size)) {
        // A missing or non-regular file gives 0, and a size above INT32_MAX gives INT32_MAX.
        return 0;
    }
    return static_cast<int32_t>(std::min<off_t>(size, INT32_MAX));
}

RimHandle FileStore::GetHandle(const char* name) {
    // Cleared at each call, so a later close reports only this call's refusal. A name that
    // NameAllowed refuses leaves it empty, and that close records no reason.
    refused_.clear();
    if (!NameAllowed(name)) {
        return -1;
    }
    const RimHandle handle = HandleOf(name);
    if (handle >= 0) {
        handles_[static_cast<std::size_t>(handle)].Gotten = true;
    } else {
        refused_.assign(1, '"').append(name).append("\" no file handle free");
    }
    return handle;
}

// The mode is not used. The lowest free slot is taken, and the whole file is read now; a missing
// file opens as empty. Reads see the content as it was at open, while writes collect into a
// separate buffer that replaces the file at close.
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
            ++handles_[static_cast<std::size_t>(handle)].Opens;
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
    // ReadPosition never passes Content.size(), because each step adds at most what is left.
    // Example: with 10 bytes at position 8, a read of 4 gives 2, and then 0.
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
    // Example: with 1048000 bytes written, a write of 1000 would pass 1048576 and fails. Failed
    // stays set, so the close commits nothing even if later writes fit.
    if (file->Written.size() + static_cast<std::size_t>(count) > FileSizeLimit) {
        // The file would grow past the store's limit: nothing of this descriptor is kept.
        file->Failed = true;
        return -1;
    }
    file->Written.append(static_cast<const char*>(source), static_cast<std::size_t>(count));
    return count;
}

namespace {

// Why a write to the store failed, in words a person can act on.
std::string StoreError(int error) {
    switch (error) {
    case ENOSPC:
    case EDQUOT: return "store full";
    case EFBIG: return "over the host's file size limit";
    case EACCES:
    case EPERM:
    case EROFS: return "store not writable";
    default: return std::strerror(error);
    }
}

}  // namespace

// The content goes to a temporary file in the store folder, is synced and closed, gets mode 0644
// and is renamed over the target. A rename in one folder replaces the old file in one step, so the
// old content stays whole until then. On any error the temporary file is removed. Empty content
// commits an empty file.
std::string FileStore::Commit(const fs::path& target, const std::string& content) const {
    if (refuseChanges_) {
        return "store not writable";
    }
    std::string temporary = (folder_ / ".rimsim-XXXXXX").string();
    std::vector<char> templ(temporary.begin(), temporary.end());
    templ.push_back('\0');
    const int fd = ::mkstemp(templ.data());
    if (fd < 0) {
        return StoreError(errno);
    }
    int error = 0;
    std::size_t done = 0;
    while (error == 0 && done < content.size()) {
        const ssize_t put = ::write(fd, content.data() + done, content.size() - done);
        if (put < 0 && errno == EINTR) {
            continue;
        }
        if (put <= 0) {
            // A write that returns 0 counts as ENOSPC, so the loop cannot spin.
            error = put < 0 ? errno : ENOSPC;
        } else {
            done += static_cast<std::size_t>(put);
        }
    }
    // Only the first error is kept. Syncing before the rename puts the new content on disk before
    // it replaces the old.
    if (::fsync(fd) != 0 && error == 0) {
        error = errno;
    }
    if (::close(fd) != 0 && error == 0) {
        error = errno;
    }
    if (error == 0) {
        ::chmod(templ.data(), 0644);
        if (::rename(templ.data(), target.c_str()) != 0) {
            error = errno;
        }
    }
    if (error != 0) {
        ::unlink(templ.data());
        return StoreError(error);
    }
    return {};
}

// The flags are not used. Failed reports the limit. A written or entirely unused descriptor
// commits Written, which may be empty. A descriptor that was only read, or whose size was asked,
// changes nothing.
int32_t FileStore::Close(RimDescriptor descriptor, int32_t /*flags*/) {
    OpenFile* file = Descriptor(descriptor);
    if (file == nullptr) {
        // The end of a save that got no handle: it failed, and says why.
        failure_ = std::exchange(refused_, std::string());
        return -1;
    }
    const RimHandle handle = file->Handle;
    std::string why;
    if (file->Failed) {
        why = "over the store's 1 MiB file limit";
    } else if (file->Wrote || !file->Used) {
        const auto path = PathOf(handle);
        why = path ? Commit(*path, file->Written) : "no such file";
    }
    if (!why.empty()) {
        // The name is read while the handle is still held, since it is released only below.
        failure_.assign(1, '"').append(Name(handle)).append("\" ").append(why);
    }
    open_[static_cast<std::size_t>(descriptor)].reset();
    if (Live(handle)) {
        HandleEntry& entry = handles_[static_cast<std::size_t>(handle)];
        // The open count falls before ReleaseIfFree, so the handle can go. Other descriptors still
        // open on it keep it alive through Opens.
        --entry.Opens;
        entry.Gotten = false;  // the end of the file's use that DbGetHandle began
        ReleaseIfFree(handle);
    }
    return why.empty() ? 0 : -1;
}

std::string FileStore::TakeFailure() { return std::exchange(failure_, std::string()); }

int32_t FileStore::Delete(const char* name) {
    if (!NameAllowed(name) || refuseChanges_) {
        return -1;
    }
    const fs::path path = folder_ / name;
    off_t size = 0;
    // Only a regular file is deleted; lstat makes a symbolic link count as missing.
    if (!IsRegularFile(path, &size)) {
        return -1;
    }
    if (::unlink(path.c_str()) != 0) {
        return -1;
    }
    // The end of the file's life: a handle only DbGetHandle held goes.
    if (const auto found = byName_.find(name); found != byName_.end()) {
        // A handle that a descriptor or the current find still holds stays alive after this.
        handles_[static_cast<std::size_t>(found->second)].Gotten = false;
        ReleaseIfFree(found->second);
    }
    return 0;
}

}  // namespace rimsim
