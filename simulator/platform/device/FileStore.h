// The device's file store: a flat folder of the host. Handles stand for names
// (signed 16-bit), descriptors for open files (signed 8-bit).
//
// A descriptor collects what is written to it and, at close, replaces the
// file's whole content in one step (a temporary file renamed over the old one),
// so a failed write never destroys the old content. A descriptor commits at
// close when it was written to, or when it was used for nothing at all (an empty
// program saves as an empty file); one that was read, or whose file's size was
// asked while it was open, and never written, changes nothing, so loading a
// missing name creates nothing. A commit that fails says why (TakeFailure).
//
// A handle lives while something holds it: an open descriptor, the find that
// gave it, or DbGetHandle (until a descriptor on it is closed or its file
// deleted). A find holds its handles until it ends, and the last one it gave
// until the next find starts (the application may still name that file); when
// every number is taken, the handles it gave before its last one go at once,
// so a find walks any number of files. A released handle's number is given
// again, the lowest first. A find lists and sorts the folder once, when it
// starts; each next step takes the following name of that listing.
//
// When no number is free at all, DbGetHandle gives -1 and remembers the name;
// the close of a descriptor that is not open which follows (the end of a save
// that could not begin) fails with "\"NAME\" no file handle free", as any
// failed save does.
#pragma once

#include <array>
#include <cstdint>
#include <deque>
#include <filesystem>
#include <functional>
#include <optional>
#include <queue>
#include <string>
#include <unordered_map>
#include <vector>

#include "RimOs.h"

namespace rimsim {

class FileStore {
public:
    static constexpr int DescriptorCount = 16;
    static constexpr int HandleLimit = 32767;
    static constexpr std::size_t NameLimit = 255;           // bytes, as the host allows
    static constexpr std::size_t FileSizeLimit = 1u << 20;  // bytes written through one descriptor

    // Creates the folder when it does not exist. A store that refuses changes
    // fails every commit and delete, as an unwritable folder does (fault
    // injection).
    explicit FileStore(std::filesystem::path folder, bool refuseChanges = false);

    const std::filesystem::path& Folder() const { return folder_; }

    // A name that stays inside the folder: not empty, not "." or "..", no path
    // separator, at most NameLimit bytes.
    static bool NameAllowed(const char* name);
    // "*" matches any run of characters, "?" any one; everything else itself.
    static bool Matches(const char* pattern, const char* name);

    RimHandle FindNext(RimHandle previous, const char* pattern);
    const char* Name(RimHandle handle) const;  // "" for a bad handle
    int32_t Size(RimHandle handle);            // -1 for a bad handle; 0 for a missing file
    RimHandle GetHandle(const char* name);     // -1 for a refused name
    RimDescriptor Open(RimHandle handle, int32_t mode);
    int32_t Read(RimDescriptor descriptor, void* destination, int32_t count);
    int32_t Write(RimDescriptor descriptor, const void* source, int32_t count);
    int32_t Close(RimDescriptor descriptor, int32_t flags);
    int32_t Delete(const char* name);  // 0: deleted

    // Why the last commit failed ("\"NAME\" store full", ...), once; empty
    // when it did not.
    std::string TakeFailure();

    // Handles alive now (for tests of their release).
    std::size_t LiveHandles() const { return byName_.size(); }

private:
    struct OpenFile {
        RimHandle Handle = -1;
        std::string Content;  // as it was at open
        std::size_t ReadPosition = 0;
        std::string Written;
        bool Wrote = false;
        bool Used = false;  // read from, or its file's size asked
        bool Failed = false;
    };

    struct HandleEntry {
        std::string Name;  // empty: released
        int Opens = 0;     // descriptors open on it
        bool Gotten = false;
        bool Found = false;  // given by the current find
    };
    struct Listing {
        bool Active = false;
        std::string Pattern;
        std::vector<std::string> Names;  // sorted
        std::size_t Next = 0;            // the index after the name given last
        std::vector<RimHandle> Given;
    };

    bool Live(RimHandle handle) const;
    std::optional<std::filesystem::path> PathOf(RimHandle handle) const;
    RimHandle HandleOf(const std::string& name);
    void ReleaseIfFree(RimHandle handle);
    void StartListing(const char* pattern);
    void ReleaseFound();
    bool ReclaimFound();
    OpenFile* Descriptor(RimDescriptor descriptor);
    // Empty when the content is in place; else why not.
    std::string Commit(const std::filesystem::path& target, const std::string& content) const;

    std::filesystem::path folder_;
    bool refuseChanges_;
    std::deque<HandleEntry> handles_;  // index: handle; a deque keeps each name's text in place
    std::unordered_map<std::string, RimHandle> byName_;
    std::priority_queue<RimHandle, std::vector<RimHandle>, std::greater<>> released_;
    Listing listing_;
    std::string failure_;
    std::string refused_;  // why the last DbGetHandle gave no handle, for the close after it
    std::array<std::optional<OpenFile>, DescriptorCount> open_{};
};

// The per-user default folder: $XDG_DATA_HOME/rimsim/store, else
// ~/.local/share/rimsim/store, else ./rimsim-store.
std::filesystem::path DefaultStoreFolder();

}  // namespace rimsim
