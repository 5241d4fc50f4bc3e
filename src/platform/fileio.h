// Plain host file operations for the catalogue core: whole reads and writes
// at an offset, fsync of files and directories, rename, truncate, an
// exclusive advisory lock, and a seam that makes a chosen write, fsync,
// truncate, rename or removal fail (to test what a failure or a kill at
// that point leaves behind). Errors are DOS error numbers (0 = ok).
#pragma once
#include <compare>
#include <cstdint>
#include <optional>
#include <string>
#include <vector>

namespace platform {

// An open file descriptor, closed on destruction.
class HostFile {
public:
    HostFile() = default;
    ~HostFile();
    HostFile(HostFile&& other) noexcept : fd_(other.fd_) { other.fd_ = -1; }
    HostFile& operator=(HostFile&& other) noexcept;
    HostFile(const HostFile&) = delete;
    HostFile& operator=(const HostFile&) = delete;

    // Read-only; error 2 when the file does not exist. Regular files only
    // (NotRegular else), never waiting on a FIFO or device.
    int OpenRead(const std::string& path);
    // Read-write, created (empty) when missing; regular files only, as OpenRead.
    int OpenWrite(const std::string& path, bool create);
    // The program's own files of a data directory: read-only or read-write
    // (created when missing), never through a symbolic link (its last part)
    // and never waiting on a FIFO or device. Anything but a regular file
    // there is NotRegular.
    int OpenOwnRead(const std::string& path);
    int OpenOwn(const std::string& path, bool create);
    // A new file that must not exist yet (no link followed, nothing reused):
    // error 80 when the name is taken.
    int CreateNew(const std::string& path);
    // Gives the open file the permission bits of reference and, where this
    // process may, its owner and group (best effort: a file made in a shared
    // catalogue stays shared). Nothing when reference is missing.
    void MatchPermissions(const std::string& reference);
    bool IsOpen() const { return fd_ >= 0; }
    void Close();

    int Size(uint64_t& size) const;
    // Reads up to len bytes at offset; got says how many came (fewer only at the end).
    int ReadAt(uint64_t offset, void* buffer, size_t len, size_t& got) const;
    // Writes all len bytes at offset.
    int WriteAt(uint64_t offset, const void* buffer, size_t len);
    int Truncate(uint64_t size);
    int Sync();
    // Takes an exclusive advisory lock without waiting (shared: one that
    // other shared holders may hold too): 0, or 5 when another holds it.
    int TryLock(bool shared = false);

private:
    int fd_ = -1;
};

bool FileExists(const std::string& path);
// Error code of a path that is there but no regular file (a FIFO, device,
// directory or a link to one): the catalogue's own files never are.
constexpr int NotRegular = 1090;
// 0 when path is missing or a regular file (a link is looked at, not
// followed: a link counts as NotRegular), else NotRegular.
int CheckRegularOrMissing(const std::string& path);
// Whether this process may write to the existing file at path.
bool Writable(const std::string& path);
// What tells one state of a file from another: which file it is, its size
// and when its contents and its entry last changed. Equal stamps: the file
// was neither changed nor replaced in between.
struct FileStamp {
    uint64_t device = 0;
    uint64_t inode = 0;
    uint64_t size = 0;
    int64_t modifiedNs = 0;
    int64_t changedNs = 0;
    bool operator==(const FileStamp&) const = default;
};
// A regular file's stamp; none for a missing file or anything else.
std::optional<FileStamp> StampOf(const std::string& path);
// Which directory a path leads to (links followed): its device and inode
// number; none when the path is no directory. Tells a folder reached twice
// (through a link back up) from a new one.
struct DirectoryId {
    uint64_t device = 0;
    uint64_t inode = 0;
    auto operator<=>(const DirectoryId&) const = default;
};
std::optional<DirectoryId> DirectoryIdOf(const std::string& path);
// When the file's contents last changed, in nanoseconds since 1970; -1 when it is missing.
int64_t ModifiedNs(const std::string& path);
// Sets that time (the access time stays); 0 or a DOS error code.
int SetModifiedNs(const std::string& path, int64_t ns);
int RenameFile(const std::string& from, const std::string& to);   // replaces `to`
// Renames only while nothing (not even a link) is at `to`: else 80, and `from` stays.
int RenameNoReplace(const std::string& from, const std::string& to);
int RemoveFile(const std::string& path);                          // a missing file is no error
int SyncDirectory(const std::string& dir);
// The names in a directory (without "." and ".."); empty when it cannot be read.
std::vector<std::string> ListDirectory(const std::string& dir);
bool IsDirectory(const std::string& path);
std::string HostWorkingDirectory();
int ProcessId();
// The running program's name ("floppothek").
std::string ProgramName();
// Whether a process with this id is running.
bool ProcessAlive(int pid);
void SleepMs(int milliseconds);
// Maps in the whole pages of a fresh buffer at once, writable, instead of one
// fault per page as it is first written (best effort: older kernels ignore it).
void PrefaultForWriting(void* data, size_t size);
// Seconds since the epoch as "YYYY-MM-DDTHH:MM:SS" in local time.
std::string LocalTimestamp();
// Random 64 bits (never 0), for journal ids.
uint64_t RandomId();

// Test seam: the n-th write, fsync, truncate, rename or removal from now on
// fails with error 101 (0 = never). With sticky, every one after it fails too,
// as if the program had been killed there: nothing more reaches the disk.
void FailFileOpAfter(uint64_t n, bool sticky);
// How many of those operations ran since the program started (to size a fault loop).
// (The environment variable FLOPPO_KILL_AT_FILEOP=n kills the process at the n-th.)
uint64_t FileOpCount();

}  // namespace platform
