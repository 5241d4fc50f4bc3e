// Host files and directories as the DOS services use them (see hostfs.h).
#include "platform/hostfs.h"

#include <dirent.h>
#include <fcntl.h>
#include <linux/lp.h>
#include <signal.h>
#include <strings.h>
#include <sys/ioctl.h>
#include <sys/stat.h>
#include <sys/statvfs.h>
#include <sys/sysmacros.h>
#include <unistd.h>

#include <cerrno>
#include <cstdlib>

#include "platform/doscodes.h"

namespace hostfs {

namespace {

// One row of the table: a host errno value and the DOS error number returned for it.
struct ErrnoMap {
    int err;
    int code;
};
// Host errors as DOS reports them.
constexpr ErrnoMap ErrnoCodes[] = {
    {ENOENT, DosError::FileNotFound}, {ENOTDIR, DosError::PathNotFound},
    {EACCES, DosError::AccessDenied}, {EPERM, DosError::AccessDenied},
    {EISDIR, DosError::AccessDenied}, {EROFS, DosError::WriteProtected},
    {ENOSPC, DosError::WriteFault},   {EDQUOT, DosError::WriteFault},
    {EFBIG, DosError::WriteFault},    {EIO, DosError::DataError},
    {EMFILE, 4},                      {ENFILE, 4},
    {ENOMEDIUM, DosError::DriveNotReady},
};

// Device majors of the Linux printer drivers.
constexpr unsigned ParallelPrinterMajor = 6;
constexpr unsigned UsbPrinterMajor = 180;

}  // namespace

// Searches ErrnoCodes in order and returns the first match; an errno not in the table yields
// fallback.
int CodeOfErrno(int err, int fallback) {
    for (const ErrnoMap& m : ErrnoCodes)
        if (m.err == err) return m.code;
    return fallback;
}

// Tries the path as given first, using lstat so that a dangling link still counts as present.
// Otherwise it scans the directory part for a name equal to the last component in any case. Among
// several matches, the byte-wise smallest wins; for example, "Data.txt" beats "data.txt" because
// 'D' sorts before 'd'. Only the last component is matched without regard to case; if the
// directory cannot be opened, the path comes back unchanged.
std::string FindAnyCase(const std::string& path) {
    struct stat st;
    if (lstat(path.c_str(), &st) == 0) return path;
    size_t slash = path.rfind('/');
    // Keeping the trailing slash in dir lets dir + best rebuild the path. A bare name is looked up
    // in "." and returned without a "./" prefix.
    std::string dir = slash == std::string::npos ? "." : path.substr(0, slash + 1);
    std::string base = slash == std::string::npos ? path : path.substr(slash + 1);
    DIR* d = opendir(dir.c_str());
    if (!d) return path;
    std::string best;
    while (dirent* e = readdir(d)) {
        if (strcasecmp(e->d_name, base.c_str()) == 0 && (best.empty() || best > e->d_name)) best = e->d_name;
    }
    closedir(d);
    if (best.empty()) return path;
    return slash == std::string::npos ? best : dir + best;
}

int OpenRecordFile(const std::string& path, bool create, int& fd, int& writeError) {
    writeError = 0;
    // Never waiting on a FIFO or device: a record file is a regular file.
    fd = open(path.c_str(), O_RDWR | O_CLOEXEC | O_NONBLOCK | (create ? O_CREAT : 0), 0644);
    if (fd < 0) {
        int err = errno;
        // ENOENT can mean the file or a directory on the way is missing. When the parent directory
        // cannot be stat'ed, PathNotFound is reported instead of FileNotFound.
        if (err == ENOENT && path.find('/') != std::string::npos) {
            struct stat st;
            if (stat(path.substr(0, path.rfind('/') + 1).c_str(), &st) != 0) return DosError::PathNotFound;
        }
        // Only permission and read-only errors earn the read-only retry; every other error is
        // mapped directly.
        if (err != EACCES && err != EPERM && err != EROFS) return CodeOfErrno(err, DosError::AccessDenied);
        // A catalogue on a read-only medium can still be read.
        fd = open(path.c_str(), O_RDONLY | O_CLOEXEC | O_NONBLOCK);
        // If the retry fails, the code still comes from the first, read-write attempt's errno, not
        // from the retry's.
        if (fd < 0) return CodeOfErrno(err, DosError::AccessDenied);
        // Opened read-only, so the function returns 0, and writeError keeps the code that a later
        // write should report.
        writeError = CodeOfErrno(err, DosError::AccessDenied);
    }
    struct stat st;
    // Rejects anything that turned out not to be a regular file, closing it so that fd is -1 on
    // every nonzero return.
    if (fstat(fd, &st) != 0 || !S_ISREG(st.st_mode)) {
        close(fd);
        fd = -1;
        return DosError::AccessDenied;
    }
    // O_NONBLOCK was needed only so the open would not wait; clearing it lets later reads and
    // writes block normally.
    fcntl(fd, F_SETFL, fcntl(fd, F_GETFL) & ~O_NONBLOCK);
    return 0;
}

int FileBytes(int fd, uint64_t& bytes) {
    struct stat st;
    if (fstat(fd, &st) != 0) return DosError::ReadFault;
    bytes = static_cast<uint64_t>(st.st_size);
    return 0;
}

// pread leaves the file offset alone, so reads at different offsets do not affect each other. A
// partial read continues where it stopped, and EINTR is retried. Reaching the end before len bytes
// returns -1, a value apart from the DOS codes, even when some bytes did arrive.
int ReadAll(int fd, uint8_t* buf, size_t len, uint64_t offset) {
    size_t done = 0;
    while (done < len) {
        ssize_t n = pread(fd, buf + done, len - done, static_cast<off_t>(offset + done));
        if (n < 0 && errno == EINTR) continue;
        if (n < 0) return CodeOfErrno(errno, DosError::ReadFault);
        if (n == 0) return -1;
        done += static_cast<size_t>(n);
    }
    return 0;
}

int WriteAll(int fd, const uint8_t* buf, size_t len, uint64_t offset) {
    size_t done = 0;
    while (done < len) {
        ssize_t n = pwrite(fd, buf + done, len - done, static_cast<off_t>(offset + done));
        if (n < 0 && errno == EINTR) continue;
        // A pwrite that returns 0 makes no progress, so it is reported as ENOSPC instead of
        // looping forever.
        if (n <= 0) return CodeOfErrno(n < 0 ? errno : ENOSPC, DosError::WriteFault);
        done += static_cast<size_t>(n);
    }
    return 0;
}

int TruncateTo(int fd, uint64_t bytes) {
    if (ftruncate(fd, static_cast<off_t>(bytes)) != 0) return CodeOfErrno(errno, DosError::WriteFault);
    return 0;
}

int CloseFd(int fd) { return close(fd) == 0 ? 0 : DosError::WriteFault; }

int Unlink(const std::string& path) {
    if (unlink(path.c_str()) != 0) return CodeOfErrno(errno, DosError::AccessDenied);
    return 0;
}

bool CanEnter(const std::string& dir) { return access(dir.c_str(), R_OK | X_OK) == 0; }

int ChangeWorkingDirectory(const std::string& dir) {
    if (chdir(dir.c_str()) == 0) return 0;
    // Any chdir error other than the two permission ones is reported as a missing path.
    return errno == EACCES || errno == EPERM ? DosError::AccessDenied : DosError::PathNotFound;
}

std::string WorkingDirectory() {
    std::string cwd;
    // getcwd with a null buffer and size 0 allocates a string of the needed length, which must be
    // freed.
    if (char* p = getcwd(nullptr, 0)) {
        cwd = p;
        free(p);
    }
    return cwd;
}

bool FileSystemSpace(const std::string& path, int64_t& total, int64_t& available) {
    struct statvfs s;
    if (statvfs(path.c_str(), &s) != 0) return false;
    // Block counts are in units of f_frsize. f_bavail leaves out the blocks reserved for the
    // superuser.
    total = static_cast<int64_t>(s.f_blocks) * static_cast<int64_t>(s.f_frsize);
    available = static_cast<int64_t>(s.f_bavail) * static_cast<int64_t>(s.f_frsize);
    return true;
}

// With SIGPIPE ignored, writing to a pipe whose reader has gone fails with EPIPE, and WriteBytes
// turns that into WriteFault.
void IgnoreBrokenPipes() { signal(SIGPIPE, SIG_IGN); }

// A device path is never created, because it is opened without O_CREAT. A file is created with
// mode 0666 before the umask, and O_APPEND sends every write to its end.
int OpenForPrinting(const std::string& path, bool device, int& fd) {
    fd = device ? open(path.c_str(), O_WRONLY | O_APPEND | O_CLOEXEC)
                : open(path.c_str(), O_WRONLY | O_CREAT | O_APPEND | O_CLOEXEC, 0666);
    if (fd >= 0) return 0;
    return errno == ENOENT ? DosError::FileNotFound : errno == EACCES ? DosError::AccessDenied : DosError::WriteFault;
}

int WriteBytes(int fd, const void* bytes, size_t count) {
    const char* next = static_cast<const char*>(bytes);
    while (count > 0) {
        ssize_t written = write(fd, next, count);
        if (written < 0 && errno == EINTR) continue;
        // A write that returns 0 is treated as failure, so the loop cannot spin.
        if (written <= 0) return DosError::WriteFault;
        next += written;
        count -= static_cast<size_t>(written);
    }
    return 0;
}

// Returns ready for a writable path that is not a character device, or whose major is neither
// printer driver. Only the lp and usblp drivers are asked through LPGETSTATUS, and their raw
// status is passed to toBios together with whether it came from the USB driver.
uint8_t PrinterDeviceStatus(const std::string& path, uint8_t (*toBios)(int lpStatus, bool usb), uint8_t ready,
                            uint8_t unreachable) {
    // O_NONBLOCK lets the lp driver open a printer that is off line, so
    // that its status can still be asked.
    int fd = open(path.c_str(), O_WRONLY | O_NONBLOCK | O_CLOEXEC);
    if (fd < 0) return unreachable;
    uint8_t result = ready;
    struct stat info;
    if (fstat(fd, &info) == 0 && S_ISCHR(info.st_mode)) {
        unsigned major = ::major(info.st_rdev);
        if (major == ParallelPrinterMajor || major == UsbPrinterMajor) {
            int value = 0;
            if (ioctl(fd, LPGETSTATUS, &value) != 0)
                result = unreachable;
            else
                result = toBios(value, major == UsbPrinterMajor);
        }
    }
    // Reached on every path after a successful open, so the descriptor is always closed.
    close(fd);
    return result;
}

}  // namespace hostfs
