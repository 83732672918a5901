// A folder in which nothing can be created, renamed or removed for a while.
#pragma once

#include <fcntl.h>
#include <linux/fs.h>
#include <sys/ioctl.h>
#include <unistd.h>

#include <filesystem>

namespace marigold::test {

// Takes the folder's write permission; as root, to whom permission bits mean
// nothing, sets its immutable flag instead. Undone at the end. Done() is false
// when neither could be done (root on a file system without the flag).
class UnwritableFolder {
public:
    explicit UnwritableFolder(const std::filesystem::path& path) : path_(path) {
        if (geteuid() != 0) {
            std::filesystem::permissions(path, std::filesystem::perms::owner_read | std::filesystem::perms::owner_exec);
            done_ = true;
            return;
        }
        fd_ = open(path.c_str(), O_RDONLY | O_DIRECTORY);
        int flags = 0;
        if (fd_ >= 0 && ioctl(fd_, FS_IOC_GETFLAGS, &flags) == 0) {
            flags |= FS_IMMUTABLE_FL;
            done_ = ioctl(fd_, FS_IOC_SETFLAGS, &flags) == 0;
        }
    }
    ~UnwritableFolder() {
        if (fd_ >= 0) {
            int flags = 0;
            if (done_ && ioctl(fd_, FS_IOC_GETFLAGS, &flags) == 0) {
                flags &= ~FS_IMMUTABLE_FL;
                ioctl(fd_, FS_IOC_SETFLAGS, &flags);
            }
            close(fd_);
        } else if (done_) {
            std::filesystem::permissions(path_, std::filesystem::perms::owner_all);
        }
    }
    UnwritableFolder(const UnwritableFolder&) = delete;
    UnwritableFolder& operator=(const UnwritableFolder&) = delete;

    bool Done() const { return done_; }
    // By the immutable flag (writes then fail with EPERM, not EACCES).
    bool Immutable() const { return done_ && fd_ >= 0; }

private:
    std::filesystem::path path_;
    int fd_ = -1;
    bool done_ = false;
};

}  // namespace marigold::test
