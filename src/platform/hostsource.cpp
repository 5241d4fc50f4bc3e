// Host files as the media layer reads them (see hostsource.h).
#include "platform/hostsource.h"

#include <cerrno>
#include <cstdlib>
#include <chrono>
#include <cstring>
#include <dirent.h>
#include <fcntl.h>
#include <linux/fs.h>
#include <sys/ioctl.h>
#include <poll.h>
#include <signal.h>
#include <sys/mman.h>
#include <sys/wait.h>
#include <sys/stat.h>
#include <unistd.h>

#include "platform/doscodes.h"

// stat follows links, so a link reports its target's kind, and a dangling link reports Missing.
HostKind HostKindOf(const std::string& path) {
    struct stat st;
    if (stat(path.c_str(), &st) != 0) return HostKind::Missing;
    if (S_ISREG(st.st_mode)) return HostKind::Regular;
    if (S_ISBLK(st.st_mode)) return HostKind::BlockDevice;
    if (S_ISDIR(st.st_mode)) return HostKind::Directory;
    return HostKind::Other;
}

bool RegularFileStat(const std::string& path, uint64_t& size, int64_t& modifiedNs) {
    struct stat st;
    if (stat(path.c_str(), &st) != 0 || !S_ISREG(st.st_mode)) return false;
    size = static_cast<uint64_t>(st.st_size);
    // Combines whole seconds and the nanosecond part into one count; for example, 1 s and 500 ns
    // gives 1000000500.
    modifiedNs = static_cast<int64_t>(st.st_mtim.tv_sec) * 1000000000 + st.st_mtim.tv_nsec;
    return true;
}

HostFile::~HostFile() {
    if (fd_ >= 0) close(fd_);
}

// Drops any file already open and clears size and time first, so a failed Open leaves the object
// empty instead of still holding the old file.
int HostFile::Open(const std::string& path) {
    if (fd_ >= 0) close(fd_);
    fd_ = -1;
    size_ = 0;
    modifiedNs_ = 0;
    HostKind kind = HostKindOf(path);
    // A missing path is reported as a drive not ready rather than as a missing file.
    if (kind == HostKind::Missing) return DosError::DriveNotReady;
    if (kind != HostKind::Regular && kind != HostKind::BlockDevice) return DosError::UnknownMedium;
    // O_NONBLOCK: should the path have become a FIFO since the check, open does not wait.
    int fd = open(path.c_str(), O_RDONLY | O_CLOEXEC | O_NONBLOCK);
    if (fd < 0) return errno == EACCES || errno == EPERM ? DosError::AccessDenied : DosError::DriveNotReady;
    struct stat st;
    // Checked again on the descriptor, because the path may have changed between HostKindOf and
    // open.
    if (fstat(fd, &st) != 0 || !(S_ISREG(st.st_mode) || S_ISBLK(st.st_mode))) {
        close(fd);
        return DosError::UnknownMedium;
    }
    fcntl(fd, F_SETFL, fcntl(fd, F_GETFL) & ~O_NONBLOCK);
    fd_ = fd;
    size_ = static_cast<uint64_t>(st.st_size);
    modifiedNs_ = static_cast<int64_t>(st.st_mtim.tv_sec) * 1000000000 + st.st_mtim.tv_nsec;
    // A block device's capacity comes from BLKGETSIZE64; if that ioctl fails, size_ keeps the
    // value fstat gave.
    if (S_ISBLK(st.st_mode)) {
        uint64_t bytes = 0;
        if (ioctl(fd, BLKGETSIZE64, &bytes) == 0) size_ = bytes;
    }
    return 0;
}

// Reads the whole range with pread, retrying on EINTR. Reaching the end of the file early counts
// as DataError, and got still tells how many bytes came.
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

int ReadDescriptorAt(int fd, uint64_t offset, uint8_t* buf, size_t len, size_t& got) {
    got = 0;
    while (got < len) {
        ssize_t n = pread(fd, buf + got, len - got, static_cast<off_t>(offset + got));
        if (n < 0) {
            if (errno == EINTR) continue;
            // ENXIO and ENODEV are also taken here as a missing medium, which HostFile::ReadAt
            // does not do.
            return errno == ENOMEDIUM || errno == ENXIO || errno == ENODEV ? DosError::DriveNotReady
                                                                           : DosError::DataError;
        }
        if (n == 0) return DosError::DataError;
        got += static_cast<size_t>(n);
    }
    return 0;
}

bool IsBlockDeviceDescriptor(int fd) {
    struct stat st;
    return fstat(fd, &st) == 0 && S_ISBLK(st.st_mode);
}

// Entries are appended, since out is not cleared first. Each entry is stat'ed through its full
// path, so a link gets its target's kind and size, and an entry that cannot be stat'ed is skipped.
int ReadHostDirectory(const std::string& path, std::vector<HostDirEntry>& out) {
    DIR* dir = opendir(path.c_str());
    if (!dir) return errno == EACCES || errno == EPERM ? DosError::AccessDenied : DosError::DataError;
    while (dirent* d = readdir(dir)) {
        std::string name = d->d_name;
        if (name == "." || name == "..") continue;
        struct stat st;
        if (stat((path + "/" + name).c_str(), &st) != 0) continue;   // a dangling link
        HostDirEntry e;
        e.name = std::move(name);
        e.kind = S_ISREG(st.st_mode)   ? HostKind::Regular
                 : S_ISDIR(st.st_mode) ? HostKind::Directory
                 : S_ISBLK(st.st_mode) ? HostKind::BlockDevice
                                       : HostKind::Other;
        e.size = static_cast<uint64_t>(st.st_size);
        // Keeps whole seconds only, unlike the nanoseconds of RegularFileStat.
        e.modified = static_cast<int64_t>(st.st_mtime);
        out.push_back(std::move(e));
    }
    closedir(dir);
    return 0;
}

namespace {

// Returns false on any error other than EINTR, and on a write that returns 0, so the loop cannot
// spin.
bool WriteAllFd(int fd, const void* data, size_t len) {
    const uint8_t* p = static_cast<const uint8_t*>(data);
    while (len > 0) {
        ssize_t n = write(fd, p, len);
        if (n < 0 && errno == EINTR) continue;
        if (n <= 0) return false;
        p += n;
        len -= static_cast<size_t>(n);
    }
    return true;
}

}  // namespace

MemoryFile::~MemoryFile() {
    if (fd_ >= 0) close(fd_);
}

// fd_ and path_ are set only on success; a failure closes the new descriptor and leaves the object
// as it was.
bool MemoryFile::Create(const std::vector<uint8_t>& bytes) {
    int fd = memfd_create("floppothek-image", MFD_CLOEXEC);
    if (fd < 0) return false;
    if (!WriteAllFd(fd, bytes.data(), bytes.size())) {
        close(fd);
        return false;
    }
    fd_ = fd;
    // The path reaches the memory file through this process's descriptor table, so it stays usable
    // only while fd_ is open, that is, until the destructor.
    path_ = "/proc/self/fd/" + std::to_string(fd);
    return true;
}

// Present when the program runs with a sanitizer (weak: absent otherwise).
extern "C" void __sanitizer_set_death_callback(void (*callback)()) __attribute__((weak));

// The child sends a frame over the pipe: one status byte (1 for success, 0 for failure), an 8-byte
// length in host byte order, then that many bytes of image or message. The parent gathers bytes
// until end of file, the deadline or the size limit, then reaps the child and checks the frame.
// For example, a 1474560-byte image arrives as 1474569 bytes.
bool RunIsolated(const std::function<bool(std::vector<uint8_t>& out, std::string& message)>& work,
                 int seconds, uint64_t maxBytes, std::vector<uint8_t>& out, std::string& message) {
    out.clear();
    message.clear();
    int fds[2];
    if (pipe2(fds, O_CLOEXEC) != 0) {
        message = "no pipe for the image reader";
        return false;
    }
    pid_t pid = fork();
    if (pid < 0) {
        close(fds[0]);
        close(fds[1]);
        message = "no process for the image reader";
        return false;
    }
    if (pid == 0) {
        // The child: do the work, send a status byte, the message or the bytes, and end
        // at once (no exit handlers of the parent's run).
        close(fds[0]);
        // A fault in the child ends it plainly: crash handlers the parent
        // installed (a fuzzer's, a sanitizer's report hook) are not run for it.
        for (int sig : {SIGSEGV, SIGBUS, SIGILL, SIGFPE, SIGABRT}) signal(sig, SIG_DFL);
        // Because of the weak declaration, this address is null when no sanitizer runtime is
        // linked, so the call is made only when the hook exists.
        if (__sanitizer_set_death_callback) __sanitizer_set_death_callback(nullptr);
        // Its only output is the pipe; what a faulting library prints goes nowhere.
        int devNull = open("/dev/null", O_WRONLY | O_CLOEXEC);
        if (devNull >= 0) dup2(devNull, 2);
        std::vector<uint8_t> bytes;
        std::string why;
        bool ok = work(bytes, why);
        uint8_t status = ok ? 1 : 0;
        const std::string& body = ok ? std::string() : why;
        uint64_t len = ok ? bytes.size() : body.size();
        bool sent = WriteAllFd(fds[1], &status, 1) && WriteAllFd(fds[1], &len, sizeof len) &&
                    WriteAllFd(fds[1], ok ? static_cast<const void*>(bytes.data()) : body.data(), len);
        // _exit skips exit handlers and stdio flushing copied from the parent, so nothing of the
        // parent's runs or is written twice.
        _exit(sent ? 0 : 1);
    }
    // The parent closes its copy of the write end; while it stays open, read would never see end
    // of file after the child exits.
    close(fds[1]);
    std::vector<uint8_t> got;
    // The deadline is absolute, so each poll waits only for the time left; with seconds 0, the
    // first pass times out.
    auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(seconds);
    bool timedOut = false, tooBig = false;
    uint8_t buf[1 << 16];
    for (;;) {
        int left = static_cast<int>(std::chrono::duration_cast<std::chrono::milliseconds>(
                                        deadline - std::chrono::steady_clock::now()).count());
        if (left <= 0) {
            timedOut = true;
            break;
        }
        pollfd p{fds[0], POLLIN, 0};
        int r = poll(&p, 1, left);
        if (r < 0 && errno == EINTR) continue;
        if (r == 0) {
            timedOut = true;
            break;
        }
        ssize_t n = read(fds[0], buf, sizeof buf);
        if (n < 0 && errno == EINTR) continue;
        // 0 means every write end is closed, normally because the child has ended. A read error
        // also stops collection, and the frame check below then decides the outcome.
        if (n <= 0) break;
        got.insert(got.end(), buf, buf + n);
        // Allows maxBytes of payload plus the 9-byte header; going past that stops reading, so
        // collection stays bounded.
        if (got.size() > maxBytes + 9) {
            tooBig = true;
            break;
        }
    }
    close(fds[0]);
    // A child still running after a timeout or overflow is killed first, so that waitpid does not
    // block on it.
    if (timedOut || tooBig) kill(pid, SIGKILL);
    int status = 0;
    // Retried only when a signal interrupts the wait; the child is always reaped before returning.
    while (waitpid(pid, &status, 0) < 0 && errno == EINTR) {
    }
    if (timedOut) {
        message = "the image reader took longer than " + std::to_string(seconds) + " s";
        return false;
    }
    if (tooBig) {
        message = "the image reader delivered too much";
        return false;
    }
    uint64_t len = 0;
    // The child must have exited with status 0, and the length field must equal exactly the bytes
    // after the 9-byte header. The comma expression copies the length only once the size check has
    // passed.
    if (!WIFEXITED(status) || WEXITSTATUS(status) != 0 || got.size() < 9 ||
        (std::memcpy(&len, got.data() + 1, sizeof len), len != got.size() - 9)) {
        // A child ended by a signal is reported as a crash; a nonzero exit or a malformed frame is
        // reported as failing on damaged data.
        message = WIFSIGNALED(status) ? "the image reader crashed (signal " + std::to_string(WTERMSIG(status)) + ")"
                                      : std::string("the image reader failed on damaged data");
        return false;
    }
    if (got[0] == 1) {
        out.assign(got.begin() + 9, got.end());
        return true;
    }
    // A status byte other than 1 means the bytes after the header are the work's own message.
    message.assign(got.begin() + 9, got.end());
    return false;
}

// TMPDIR is overwritten only when /dev/shm is a directory this process may write; otherwise the
// environment is left as it is.
void TemporaryFilesInMemory() {
    struct stat st;
    if (stat("/dev/shm", &st) == 0 && S_ISDIR(st.st_mode) && access("/dev/shm", W_OK) == 0)
        setenv("TMPDIR", "/dev/shm", 1);
}
