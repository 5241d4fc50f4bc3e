// Host files as the media layer reads them: what kind of thing a path names,
// a read-only file or device read at offsets, and bytes in memory offered to
// a library that only opens files by name.
#pragma once
#include <cstddef>
#include <cstdint>
#include <functional>
#include <memory>
#include <string>
#include <vector>

enum class HostKind { Missing, Regular, BlockDevice, Directory, Other };

// What `path` names (links followed). Other: a FIFO, socket or character
// device, which is never a diskette source (reading one could wait forever).
HostKind HostKindOf(const std::string& path);
// Size and last modification (nanoseconds since 1970) of a regular file,
// links followed, without opening it; false when the path is no regular file.
bool RegularFileStat(const std::string& path, uint64_t& size, int64_t& modifiedNs);

// A regular file or block device opened for reading; closed by the destructor.
class HostFile {
public:
    HostFile() = default;
    HostFile(const HostFile&) = delete;
    HostFile& operator=(const HostFile&) = delete;
    ~HostFile();
    // 0, or a DOS code: 152 nothing there, 5 access denied, 157 not a regular
    // file or block device (nothing is opened then, so a FIFO never blocks).
    int Open(const std::string& path);
    int fd() const { return fd_; }
    uint64_t size() const { return size_; }   // bytes (a block device: its capacity)
    int64_t modifiedNs() const { return modifiedNs_; }   // last modification, nanoseconds since 1970
    // Reads len bytes at offset; 0, or 154 for a failed or short read (got says how many came).
    int ReadAt(uint64_t offset, uint8_t* buf, size_t len, size_t& got) const;

private:
    int fd_ = -1;
    uint64_t size_ = 0;
    int64_t modifiedNs_ = 0;
};

// Reads len bytes at offset of an open file or device: 0, 152 when the
// device holds no medium, 154 for a failed or short read (got says how many came).
int ReadDescriptorAt(int fd, uint64_t offset, uint8_t* buf, size_t len, size_t& got);
// Whether the open descriptor is a block device (a drive).
bool IsBlockDeviceDescriptor(int fd);

// One entry of a host directory, links followed.
struct HostDirEntry {
    std::string name;
    HostKind kind = HostKind::Other;
    uint64_t size = 0;       // Regular: bytes
    int64_t modified = 0;    // seconds since 1970
};
// The entries of a host directory in the order the system gives them ("."
// and ".." and dangling links left out): 0, or 5 (access denied) / 154 when
// it cannot be read.
int ReadHostDirectory(const std::string& path, std::vector<HostDirEntry>& out);

// Bytes held in an anonymous memory file, named by a path that any open()
// in this process accepts (/proc/self/fd/N). Nothing is written to a disk.
class MemoryFile {
public:
    MemoryFile() = default;
    MemoryFile(const MemoryFile&) = delete;
    MemoryFile& operator=(const MemoryFile&) = delete;
    ~MemoryFile();
    // False when no memory file could be made.
    bool Create(const std::vector<uint8_t>& bytes);
    const std::string& path() const { return path_; }

private:
    int fd_ = -1;
    std::string path_;
};

// Runs `work` in a child process, so that a fault in a library reading
// hostile bytes (a memory error, a crash, a loop) cannot harm this process.
// The work fills `out` (at most maxBytes) or returns false with a message.
// Returns true with the bytes, or false with the work's message or what
// ended the child ("the reader crashed", "took longer than N s").
bool RunIsolated(const std::function<bool(std::vector<uint8_t>& out, std::string& message)>& work,
                 int seconds, uint64_t maxBytes, std::vector<uint8_t>& out, std::string& message);

// For the child of RunIsolated: temporary files a library makes (libdsk's
// decompressed copies) go to memory (/dev/shm) where the system has it.
void TemporaryFilesInMemory();
