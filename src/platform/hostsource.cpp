// Host files as the media layer reads them (see hostsource.h).
#include "platform/hostsource.h"

#include <cerrno>
#include <fcntl.h>
#include <linux/fs.h>
#include <sys/ioctl.h>
#include <sys/mman.h>
#include <sys/stat.h>
#include <unistd.h>

#include "platform/dos.h"
#include "platform/imagesource.h"

namespace {
ImageOpeners registeredOpeners;
}

void SetImageOpeners(const ImageOpeners& openers) { registeredOpeners = openers; }
const ImageOpeners& RegisteredImageOpeners() { return registeredOpeners; }

HostKind HostKindOf(const std::string& path) {
    struct stat st;
    if (stat(path.c_str(), &st) != 0) return HostKind::Missing;
    if (S_ISREG(st.st_mode)) return HostKind::Regular;
    if (S_ISBLK(st.st_mode)) return HostKind::BlockDevice;
    if (S_ISDIR(st.st_mode)) return HostKind::Directory;
    return HostKind::Other;
}

HostFile::~HostFile() {
    if (fd_ >= 0) close(fd_);
}

int HostFile::Open(const std::string& path) {
    if (fd_ >= 0) close(fd_);
    fd_ = -1;
    size_ = 0;
    HostKind kind = HostKindOf(path);
    if (kind == HostKind::Missing) return DosError::DriveNotReady;
    if (kind != HostKind::Regular && kind != HostKind::BlockDevice) return DosError::UnknownMedium;
    // O_NONBLOCK: should the path have become a FIFO since the check, open does not wait.
    int fd = open(path.c_str(), O_RDONLY | O_CLOEXEC | O_NONBLOCK);
    if (fd < 0) return errno == EACCES || errno == EPERM ? DosError::AccessDenied : DosError::DriveNotReady;
    struct stat st;
    if (fstat(fd, &st) != 0 || !(S_ISREG(st.st_mode) || S_ISBLK(st.st_mode))) {
        close(fd);
        return DosError::UnknownMedium;
    }
    fcntl(fd, F_SETFL, fcntl(fd, F_GETFL) & ~O_NONBLOCK);
    fd_ = fd;
    size_ = static_cast<uint64_t>(st.st_size);
    if (S_ISBLK(st.st_mode)) {
        uint64_t bytes = 0;
        if (ioctl(fd, BLKGETSIZE64, &bytes) == 0) size_ = bytes;
    }
    return 0;
}

int HostFile::ReadAt(uint64_t offset, uint8_t* buf, size_t len, size_t& got) const {
    got = 0;
    while (got < len) {
        ssize_t n = pread(fd_, buf + got, len - got, static_cast<off_t>(offset + got));
        if (n < 0 && errno == EINTR) continue;
        if (n < 0) return errno == ENOMEDIUM ? DosError::DriveNotReady : DosError::DataError;
        if (n == 0) return DosError::DataError;
        got += static_cast<size_t>(n);
    }
    return 0;
}

MemoryFile::~MemoryFile() {
    if (fd_ >= 0) close(fd_);
}

bool MemoryFile::Create(const std::vector<uint8_t>& bytes) {
    int fd = memfd_create("floppothek-image", MFD_CLOEXEC);
    if (fd < 0) return false;
    size_t done = 0;
    while (done < bytes.size()) {
        ssize_t n = write(fd, bytes.data() + done, bytes.size() - done);
        if (n < 0 && errno == EINTR) continue;
        if (n <= 0) {
            close(fd);
            return false;
        }
        done += static_cast<size_t>(n);
    }
    fd_ = fd;
    path_ = "/proc/self/fd/" + std::to_string(fd);
    return true;
}
