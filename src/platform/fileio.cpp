/*
 * Wraps POSIX calls for host files and directories, turning errno into DOS error numbers through
 * DosOf. HostFile owns one descriptor and closes it on destruction, on move-assignment and before
 * each open. Every opener goes through OpenRegular, so only regular files stay open. Each write,
 * truncate, fsync, rename, removal and directory sync first calls Injected, which counts it in
 * opCount; FailFileOpAfter arms failAt relative to that count, so a test can make a chosen
 * operation return 101, and an environment variable can kill the process at a given count instead.
 * The remaining helpers for stamps, times, processes and ids keep no state.
 */
#include "platform/fileio.h"

#include <dirent.h>
#include <errno.h>
#include <fcntl.h>
#include <signal.h>
#include <sys/file.h>
#include <sys/mman.h>
#include <sys/stat.h>
#include <time.h>
#include <unistd.h>

#include <cstdio>
#include <cstdlib>
#include <ctime>
#include <random>

namespace platform {

namespace {

// Number of mutating operations counted by Injected since start; failAt is an absolute value of
// this count, 0 meaning disarmed.
uint64_t opCount = 0;
uint64_t failAt = 0;
bool failSticky = false;

// Counts a mutating operation; true when the seam says it fails. For tests
// of the whole program, FLOPPO_KILL_AT_FILEOP=n kills the process (SIGKILL)
// just before its n-th such operation.
bool Injected() {
    // The environment variable is read once, on the first counted operation; unset or unparsable
    // gives 0, meaning no kill.
    static const uint64_t killAt = [] {
        const char* v = std::getenv("FLOPPO_KILL_AT_FILEOP");
        return v ? std::strtoull(v, nullptr, 10) : 0;
    }();
    ++opCount;
    if (killAt != 0 && opCount == killAt) ::raise(SIGKILL);
    if (failAt == 0) return false;
    // With opCount at 10 and FailFileOpAfter(3, false), failAt is 13: calls 11 and 12 pass, 13
    // fails, 14 passes again; with sticky, 13 and all later ones fail.
    if (opCount >= failAt && (failSticky || opCount == failAt)) return true;
    return false;
}

// Errors not listed, such as no space or a file too large, all become 101.
int DosOf(int err) {
    switch (err) {
    case ENOENT: return 2;
    case ENOTDIR: return 3;
    case EACCES:
    case EPERM:
    case EISDIR:
    case EWOULDBLOCK: return 5;
    case EROFS: return 150;
    case EEXIST: return 80;
    default: return 101;
    }
}

}  // namespace

void FailFileOpAfter(uint64_t n, bool sticky) {
    // Relative to the operations already counted, so n = 1 makes the very next one fail.
    failAt = n == 0 ? 0 : opCount + n;
    failSticky = sticky;
}

uint64_t FileOpCount() { return opCount; }

HostFile::~HostFile() { Close(); }

// The self-check keeps a self-assignment from closing the descriptor it would keep.
HostFile& HostFile::operator=(HostFile&& other) noexcept {
    if (this != &other) {
        Close();
        fd_ = other.fd_;
        other.fd_ = -1;
    }
    return *this;
}

void HostFile::Close() {
    if (fd_ >= 0) ::close(fd_);
    fd_ = -1;
}

namespace {

// Opens without waiting on a FIFO (and, unless follow, without following a
// link in the last part); refuses anything but a regular file.
int OpenRegular(const std::string& path, int flags, int& fd, bool follow = false) {
    // O_NONBLOCK keeps the open from hanging on a FIFO with no writer; without follow, O_NOFOLLOW
    // makes a symbolic link fail with ELOOP.
    fd = ::open(path.c_str(), flags | O_CLOEXEC | O_NONBLOCK | (follow ? 0 : O_NOFOLLOW), 0666);
    // A link, or a directory opened for writing, counts as not regular rather than as an access
    // error.
    if (fd < 0) return errno == ELOOP || errno == EISDIR ? NotRegular : DosOf(errno);
    struct stat st;
    if (::fstat(fd, &st) != 0 || !S_ISREG(st.st_mode)) {
        ::close(fd);
        fd = -1;
        return NotRegular;
    }
    // Regular files never wait; the flag is dropped all the same.
    ::fcntl(fd, F_SETFL, ::fcntl(fd, F_GETFL) & ~O_NONBLOCK);
    return 0;
}

}  // namespace

int HostFile::OpenRead(const std::string& path) {
    Close();
    return OpenRegular(path, O_RDONLY, fd_, true);
}

int HostFile::OpenWrite(const std::string& path, bool create) {
    Close();
    return OpenRegular(path, O_RDWR | (create ? O_CREAT : 0), fd_, true);
}

int HostFile::OpenOwnRead(const std::string& path) {
    Close();
    return OpenRegular(path, O_RDONLY, fd_);
}

int HostFile::OpenOwn(const std::string& path, bool create) {
    Close();
    return OpenRegular(path, O_RDWR | (create ? O_CREAT : 0), fd_);
}

int HostFile::CreateNew(const std::string& path) {
    Close();
    return OpenRegular(path, O_RDWR | O_CREAT | O_EXCL, fd_);
}

void HostFile::MatchPermissions(const std::string& reference) {
    struct stat ref, own;
    // Does nothing when the file is closed or the reference is missing or not a regular file.
    if (fd_ < 0 || ::stat(reference.c_str(), &ref) != 0 || !S_ISREG(ref.st_mode) || ::fstat(fd_, &own) != 0) return;
    // Owner and group where allowed (root; else the group, where the process
    // is one of its members); then the mode, which a change of owner may clear.
    if (own.st_uid != ref.st_uid || own.st_gid != ref.st_gid) {
        // Changing both IDs usually needs root; when that fails and only the group differs, the
        // group alone is tried, which a member of that group may do.
        if (::fchown(fd_, ref.st_uid, ref.st_gid) != 0 && own.st_gid != ref.st_gid)
            (void)::fchown(fd_, uid_t(-1), ref.st_gid);
    }
    (void)::fchmod(fd_, ref.st_mode & 0777);
}

int HostFile::Size(uint64_t& size) const {
    struct stat st;
    if (::fstat(fd_, &st) != 0) return DosOf(errno);
    size = uint64_t(st.st_size);
    return 0;
}

int HostFile::ReadAt(uint64_t offset, void* buffer, size_t len, size_t& got) const {
    got = 0;
    auto* p = static_cast<char*>(buffer);
    // Loops because pread may return fewer bytes than asked; EINTR restarts the same request.
    while (got < len) {
        ssize_t n = ::pread(fd_, p + got, len - got, off_t(offset + got));
        if (n < 0) {
            if (errno == EINTR) continue;
            // A failed read reports 100 with got reset to 0, even when some bytes had come.
            got = 0;
            return 100;
        }
        // A zero return means end of file: the loop stops and got holds the short count, with no
        // error.
        if (n == 0) break;
        got += size_t(n);
    }
    return 0;
}

int HostFile::WriteAt(uint64_t offset, const void* buffer, size_t len) {
    // Counted before any byte is written, so an injected failure leaves the file untouched.
    if (Injected()) return 101;
    // A file-size limit must make the write fail, not end the program.
    static const bool ignored = [] { ::signal(SIGXFSZ, SIG_IGN); return true; }();
    (void)ignored;
    const auto* p = static_cast<const char*>(buffer);
    size_t done = 0;
    // pwrite may write only part; the loop resumes at the first unwritten byte until all len bytes
    // are done.
    while (done < len) {
        ssize_t n = ::pwrite(fd_, p + done, len - done, off_t(offset + done));
        if (n < 0) {
            if (errno == EINTR) continue;
            return DosOf(errno);
        }
        done += size_t(n);
    }
    return 0;
}

int HostFile::Truncate(uint64_t size) {
    if (Injected()) return 101;
    return ::ftruncate(fd_, off_t(size)) == 0 ? 0 : DosOf(errno);
}

int HostFile::Sync() {
    if (Injected()) return 101;
    return ::fsync(fd_) == 0 ? 0 : DosOf(errno);
}

int HostFile::TryLock(bool shared) {
    // LOCK_NB makes the call fail at once instead of waiting for the other holder.
    while (::flock(fd_, (shared ? LOCK_SH : LOCK_EX) | LOCK_NB) != 0) {
        if (errno == EINTR) continue;
        return errno == EWOULDBLOCK ? 5 : DosOf(errno);
    }
    return 0;
}

bool FileExists(const std::string& path) {
    struct stat st;
    return ::stat(path.c_str(), &st) == 0;
}

int CheckRegularOrMissing(const std::string& path) {
    struct stat st;
    // lstat looks at a link itself, so a link reaches NotRegular; only a missing path counts as 0,
    // other stat failures become DOS codes.
    if (::lstat(path.c_str(), &st) != 0) return errno == ENOENT ? 0 : DosOf(errno);
    return S_ISREG(st.st_mode) ? 0 : NotRegular;
}

bool Writable(const std::string& path) { return ::access(path.c_str(), W_OK) == 0; }

std::optional<FileStamp> StampOf(const std::string& path) {
    struct stat st;
    if (::stat(path.c_str(), &st) != 0 || !S_ISREG(st.st_mode)) return std::nullopt;
    FileStamp stamp;
    stamp.device = uint64_t(st.st_dev);
    stamp.inode = uint64_t(st.st_ino);
    stamp.size = uint64_t(st.st_size);
    // Seconds and nanoseconds folded into one count, so two stamps compare by ==.
    stamp.modifiedNs = int64_t(st.st_mtim.tv_sec) * 1000000000 + st.st_mtim.tv_nsec;
    stamp.changedNs = int64_t(st.st_ctim.tv_sec) * 1000000000 + st.st_ctim.tv_nsec;
    return stamp;
}

std::optional<DirectoryId> DirectoryIdOf(const std::string& path) {
    struct stat st;
    if (::stat(path.c_str(), &st) != 0 || !S_ISDIR(st.st_mode)) return std::nullopt;
    return DirectoryId{uint64_t(st.st_dev), uint64_t(st.st_ino)};
}

int64_t ModifiedNs(const std::string& path) {
    struct stat st;
    if (::stat(path.c_str(), &st) != 0) return -1;
    return int64_t(st.st_mtim.tv_sec) * 1000000000 + st.st_mtim.tv_nsec;
}

int SetModifiedNs(const std::string& path, int64_t ns) {
    struct timespec times[2];
    times[0].tv_sec = 0;
    times[0].tv_nsec = UTIME_OMIT;   // the access time stays
    // Splits the count: 1500000000 ns gives 1 second and 500000000 ns.
    times[1].tv_sec = time_t(ns / 1000000000);
    times[1].tv_nsec = long(ns % 1000000000);
    return ::utimensat(AT_FDCWD, path.c_str(), times, 0) == 0 ? 0 : DosOf(errno);
}

bool IsDirectory(const std::string& path) {
    struct stat st;
    return ::stat(path.c_str(), &st) == 0 && S_ISDIR(st.st_mode);
}

int RenameFile(const std::string& from, const std::string& to) {
    if (Injected()) return 101;
    return ::rename(from.c_str(), to.c_str()) == 0 ? 0 : DosOf(errno);
}

int RenameNoReplace(const std::string& from, const std::string& to) {
    if (Injected()) return 101;
    if (::renameat2(AT_FDCWD, from.c_str(), AT_FDCWD, to.c_str(), RENAME_NOREPLACE) == 0) return 0;
    // Only a file system or kernel lacking RENAME_NOREPLACE falls through; any other failure, such
    // as an existing target, is reported.
    if (errno != EINVAL && errno != ENOSYS) return DosOf(errno);
    // A file system without that rename: a second name, then the first removed.
    if (::link(from.c_str(), to.c_str()) != 0) return DosOf(errno);
    ::unlink(from.c_str());
    // The new name is already made here, so a failed unlink of the old one is not reported.
    return 0;
}

int RemoveFile(const std::string& path) {
    if (Injected()) return 101;
    // A missing file counts as removed, so removing twice gives 0 both times.
    if (::unlink(path.c_str()) == 0 || errno == ENOENT) return 0;
    return DosOf(errno);
}

int SyncDirectory(const std::string& dir) {
    if (Injected()) return 101;
    // A directory's entries only reach the disk through an fsync of the directory itself, after a
    // rename or create in it.
    int fd = ::open(dir.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
    if (fd < 0) return DosOf(errno);
    int rc = ::fsync(fd) == 0 ? 0 : DosOf(errno);
    ::close(fd);
    return rc;
}

std::vector<std::string> ListDirectory(const std::string& dir) {
    std::vector<std::string> names;
    DIR* d = ::opendir(dir.c_str());
    if (!d) return names;
    // Entries come in the order readdir gives them, unsorted.
    while (dirent* e = ::readdir(d)) {
        std::string name = e->d_name;
        if (name != "." && name != "..") names.push_back(name);
    }
    ::closedir(d);
    return names;
}

std::string HostWorkingDirectory() {
    std::vector<char> buf(4096);
    // Doubles the buffer while the path is too long for it; any other failure gives ".".
    while (::getcwd(buf.data(), buf.size()) == nullptr) {
        if (errno != ERANGE) return ".";
        buf.resize(buf.size() * 2);
    }
    return buf.data();
}

int ProcessId() { return int(::getpid()); }

std::string ProgramName() {
    std::string name;
    if (FILE* f = std::fopen("/proc/self/comm", "r")) {
        char buf[64];
        if (std::fgets(buf, sizeof buf, f)) name = buf;
        std::fclose(f);
    }
    while (!name.empty() && name.back() == '\n') name.pop_back();
    return name.empty() ? "floppothek" : name;
}

// Signal 0 only checks; EPERM means the process exists but belongs to another user.
bool ProcessAlive(int pid) { return pid > 0 && (::kill(pid, 0) == 0 || errno == EPERM); }

void PrefaultForWriting(void* data, size_t size) {
    const uintptr_t page = uintptr_t(::sysconf(_SC_PAGESIZE));
    // The start is rounded up and the end down to page bounds, so only whole pages inside the
    // buffer are touched: with 4096-byte pages, 0x1010 and size 0x3000 give 0x2000 to 0x4000, two
    // pages.
    const uintptr_t first = (uintptr_t(data) + page - 1) / page * page;
    const uintptr_t end = (uintptr_t(data) + size) / page * page;
    if (end > first) ::madvise(reinterpret_cast<void*>(first), end - first, MADV_POPULATE_WRITE);
}

void SleepMs(int milliseconds) {
    // 1500 ms gives 1 second and 500000000 ns; nanosleep writes the time left back into ts, so an
    // interruption resumes with only the rest.
    timespec ts{milliseconds / 1000, long(milliseconds % 1000) * 1000000L};
    while (::nanosleep(&ts, &ts) != 0 && errno == EINTR) {}
}

std::string LocalTimestamp() {
    time_t now = ::time(nullptr);
    tm local{};
    ::localtime_r(&now, &local);
    char buf[32];
    std::strftime(buf, sizeof buf, "%Y-%m-%dT%H:%M:%S", &local);
    return buf;
}

uint64_t RandomId() {
    // Seeded once, from the random device mixed with the process id and the time, so ids differ
    // between processes started together.
    static std::mt19937_64 gen{std::random_device{}() ^ (uint64_t(::getpid()) << 32) ^ uint64_t(::time(nullptr))};
    uint64_t v;
    // Draws again on 0, so 0 stays free as a "no id" value.
    do v = gen(); while (v == 0);
    return v;
}

}  // namespace platform
