// DOS file and directory services over the host system.
//
// Drives A: and B: are diskette sources (a FAT12/FAT16 image or block device,
// a folder, or nothing); every other path is a host directory. The current
// drive and directory are modelled: making "A:\" current never changes the
// host's working directory. Texts are code page 437 bytes.
// Error numbers and attributes: see platform/doscodes.h.
#pragma once
#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

#include "platform/doscodes.h"

// ---- drives ------------------------------------------------------------------
// Called from the command line, a dropped file or the script's "insert":
// puts a diskette source (image, block device or folder) into drive 'A' or 'B'
// (a relative path counts from the current host directory). Nothing is read
// until the drive is used: the source is opened at each ChangeDir to its root.
// An archive holding several images is a set: its first image goes in, and
// InsertNextOfSet puts in the next. A source that is neither a regular file,
// a block device nor a folder (a FIFO) is refused with 157 when opened.
void InsertDiskette(char drive, const std::string& hostPath);
// Called by the insert prompt: when the drive's diskette came from a set, puts
// the set's next diskette in and returns true; false when none is left.
bool InsertNextOfSet(char drive);
// The host path of the drive's source ("" when empty; ARCHIVE#ENTRY for a set's member).
std::string DriveSource(char drive);
// Called by "eject" and before a new insert: the drive holds nothing.
void EjectDiskette(char drive);
// Bumped by every insert and eject (the window's title bar follows it).
uint32_t DrivesGeneration();
// The sectors of the drive's diskette that its reading could not recover (a
// flux capture's, "track T side S sector N"), as found when its root was last
// made current; empty when every sector was read.
std::vector<std::string> DriveUnreadable(char drive);
// Reads the drive's flux capture again, the decoder's next way (another
// setting of the loop that follows the flux), at the next ChangeDir to its
// root; false when every way has been tried (the reading is left as it is).
// An insert or eject starts again with the usual reading.
bool ReadDriveAgain(char drive);

// ---- current drive and directory -----------------------------------------------
// Makes a directory current: "A:\" or "B:\" (checks the medium: 152 when the
// drive holds none, 157 when it is not a FAT volume) or a host directory
// (the host's working directory moves there). Returns a DOS error code.
int ChangeDir(std::string_view path);
// The current directory as DOS would report it: "A:\" while a drive root is
// current, else the host directory's absolute path.
std::string CurrentDir();
// The code page 437 text the program holds for a host directory (as
// CurrentDir and ResolveDirectory give it), and the host directory such a
// text stands for. A host path with characters outside code page 437, or
// longer than a text of 255 characters holds (its text is then "..." and
// its end), is remembered under its text, so that the text leads back to it.
std::string DirectoryText(const std::string& hostPath);
std::string HostDirectory(std::string_view text);
// Called by the save dialog's path entry: the host directory a typed path
// names, each part matched case-insensitively (a relative path from the
// current directory). Returns 0 and the absolute path, or 3 (path not found).
int ResolveDirectory(std::string_view typed, std::string& resolved);

// Total size and free space of the current drive in bytes (the diskette's
// clusters while a drive root is current, else the host file system); -1 on error.
int64_t DiskSize();
int64_t DiskFree();

// ---- directory search -----------------------------------------------------------
struct SearchRec {
    std::string name;   // NAME.EXT, upper case, at most 12 characters
    uint8_t attr = 0;
    uint32_t size = 0;
    // private to the search
    std::vector<SearchRec> pending;
    size_t next = 0;
    int endCode = 18;   // what FindNext returns after the last entry (18, or a read error)
};
// Patterns "A:\*.*" and "A:\NAME\*.*" (and the same on B:). With faVolumeId
// the volume label comes back (an 11-character label as 8, a dot and 3); with
// faDirectory the files and subdirectories, without hidden, system and label
// entries. Returns 0 and fills name, or an error code (18 = nothing found,
// 3 = NAME is no subdirectory, 152/154/157 drive errors). When nothing is
// found the name is left as it was. The drive's source is the one opened by
// the last ChangeDir to its root (opened here when there was none).
int FindFirst(std::string_view pattern, uint8_t attr, SearchRec& rec);
// Next entry of the same search: 0, or 18 at the end (or the read error that
// ended the directory early, after the entries before the damage).
int FindNext(SearchRec& rec);

// ---- record files ------------------------------------------------------------------
// A file of fixed-size records. Bare names resolve inside the current host
// directory, case-insensitively (an existing file of any case is found; a new
// file gets the name as given). Record numbers and counts are 32-bit.
struct RecordFile {
    void* handle = nullptr;   // private
    uint32_t recordSize = 0;
    uint32_t position = 0;
    std::string hostPath;
};
// The plain forms stop the program with the run-time error on failure; the
// Try forms return the DOS error code (0 on success) and change nothing on failure.
int TryOpenOrCreate(RecordFile& file, std::string_view name, uint32_t recordSize);
int TryOpenExisting(RecordFile& file, std::string_view name, uint32_t recordSize);
int TrySeek(RecordFile& file, uint32_t record);
int TryReadRecord(RecordFile& file, void* buffer);
// Called for block reads (the title picture): reads up to count records from
// the position on; got says how many whole records came, fewer only at the
// file's end. Returns 0, or the error of a failed read (got is then 0).
int TryReadRecords(RecordFile& file, void* buffer, uint32_t count, uint32_t& got);
int TryWriteRecord(RecordFile& file, const void* buffer);
int TryTruncate(RecordFile& file);
int TryClose(RecordFile& file);
int TryErase(std::string_view name);
void OpenOrCreate(RecordFile& file, std::string_view name, uint32_t recordSize);
void OpenExisting(RecordFile& file, std::string_view name, uint32_t recordSize);
void Seek(RecordFile& file, uint32_t record);
void ReadRecord(RecordFile& file, void* buffer);
void WriteRecord(RecordFile& file, const void* buffer);   // at the count: appends
uint32_t RecordCount(RecordFile& file);                     // a trailing partial record is not counted
void Truncate(RecordFile& file);                            // cuts the file at the position
void CloseFile(RecordFile& file);
void EraseFile(std::string_view name);
// Test seam: the n-th record write from now on fails with WriteFault (0 = never).
void FailRecordWriteAfter(uint32_t n);

// Why the last opening of a drive's image in another form was refused (the
// opener's message), or "" when the last opening was not refused so.
const std::string& LastImageRefusal();

// ---- a look at a source ---------------------------------------------------------
// floppothek --dir SOURCE: prints the source as the program sees it; returns the exit code.
int PrintDirListing(const std::string& hostPath);
