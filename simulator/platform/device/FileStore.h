// The device's file store: a flat folder of the host. Handles stand for names
// (signed 16-bit), descriptors for open files (signed 8-bit).
//
// A descriptor collects what is written to it and, at close, replaces the
// file's whole content in one step (a temporary file renamed over the old one),
// so a failed write never destroys the old content. A descriptor commits at
// close when it was written to, or when it was used for nothing at all (an empty
// program saves as an empty file); one that was read, or whose file's size was
// asked while it was open, and never written, changes nothing, so loading a
// missing name creates nothing.
#pragma once

#include <array>
#include <cstdint>
#include <deque>
#include <filesystem>
#include <optional>
#include <string>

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

    std::optional<std::filesystem::path> PathOf(RimHandle handle) const;
    RimHandle HandleOf(const std::string& name);
    OpenFile* Descriptor(RimDescriptor descriptor);
    bool Commit(const std::filesystem::path& target, const std::string& content) const;

    std::filesystem::path folder_;
    bool refuseChanges_;
    std::deque<std::string> names_;  // index: handle; a deque keeps each name's text in place
    std::array<std::optional<OpenFile>, DescriptorCount> open_{};
};

// The per-user default folder: $XDG_DATA_HOME/rimsim/store, else
// ~/.local/share/rimsim/store, else ./rimsim-store.
std::filesystem::path DefaultStoreFolder();

}  // namespace rimsim
