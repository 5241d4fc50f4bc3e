// Host files and directories as the DOS services use them: the record
// files' descriptors, the working directory, a file system's size, a name
// looked up in any case, and the printer's file or device. Every failure
// comes back as a DOS error number (platform/doscodes.h).
#pragma once
#include <cstddef>
#include <cstdint>
#include <string>

namespace hostfs {

// A host error (errno) as DOS reports it; anything unknown is `fallback`.
int CodeOfErrno(int err, int fallback);

// An existing path as given, else the entry of its directory that has the
// same name in any case (the first in name order), else the path as given.
std::string FindAnyCase(const std::string& path);

// Opens a record file read-write (created, 0644, when create and missing).
// A file that may only be read is opened read-only: writeError then holds the
// code a write gets. Never waits on a FIFO or device. 0, 3 when the
// directory is missing, 5 for anything but a regular file, or the host
// error's code.
int OpenRecordFile(const std::string& path, bool create, int& fd, int& writeError);
int FileBytes(int fd, uint64_t& bytes);                        // 0 or 100
// Reads all len bytes at offset: 0, -1 at the file's end, or the error's code (else 100).
int ReadAll(int fd, uint8_t* buf, size_t len, uint64_t offset);
// Writes all len bytes at offset: 0 or the error's code (else 101).
int WriteAll(int fd, const uint8_t* buf, size_t len, uint64_t offset);
int TruncateTo(int fd, uint64_t bytes);                        // 0 or the error's code (else 101)
int CloseFd(int fd);                                           // 0 or 101
int Unlink(const std::string& path);                           // 0 or the error's code

bool CanEnter(const std::string& dir);   // a directory that may be read and entered
// Makes dir the working directory: 0, 5 or 3.
int ChangeWorkingDirectory(const std::string& dir);
// The working directory; "" when it cannot be had.
std::string WorkingDirectory();
// Size and free space (for an ordinary user) of the file system holding path; false when unknown.
bool FileSystemSpace(const std::string& path, int64_t& total, int64_t& available);

// ---- the printer's file or device -------------------------------------------------
// Writing to a reader that has gone away gives an error, never a signal.
void IgnoreBrokenPipes();
// Opens the printer's target for appending (a file is created when missing): 0, 2, 5 or 101.
int OpenForPrinting(const std::string& path, bool device, int& fd);
// Writes all bytes: 0 or 101.
int WriteBytes(int fd, const void* bytes, size_t count);
// A printer device's status byte as the BIOS gives it, through `toBios` from
// the lp driver's status; `ready` for another writable device, `unreachable`
// for one that cannot be opened or asked.
uint8_t PrinterDeviceStatus(const std::string& path, uint8_t (*toBios)(int lpStatus, bool usb), uint8_t ready,
                            uint8_t unreachable);

}  // namespace hostfs
