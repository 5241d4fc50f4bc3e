// What the commands share: the options every command has, the error line,
// the data directory with its record files read into memory, the details
// store beside them, and the rows of files in the columns of `find`.
#pragma once
#include <CLI/CLI.hpp>

#include <cstdint>
#include <filesystem>
#include <functional>
#include <map>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "catalog/catalog.h"
#include "catalog/query.h"
#include "catalog/records.h"
#include "cli/cli.h"
#include "cli/output.h"
#include "platform/fileio.h"

namespace cli {

// Exit codes beyond the three every command shares (cli.h).
constexpr int ExitNoCatalogue = 3;   // the data directory or its record files cannot be read
constexpr int ExitRefused = 4;       // the command cannot do what was asked (see its message)
constexpr int ExitWriteFailed = 5;   // writing the output or the catalogue failed

// The lines every command's --help ends with.
extern const char* const ExitCodeHelp;

// --data DIR (default: the current directory).
void AddDataOption(CLI::App& app, std::string& dir);
// --format text|csv|json, default text.
void AddFormatOption(CLI::App& app, Format& format);

// Parses the command line. Returns -1 to go on, or the exit code: 0 after
// --help, 2 after a usage error (its message on stderr). footer: what --help
// ends with (the exit codes most commands share); a command that names its
// own exit codes passes nullptr and keeps its own.
extern const char* const ExitCodeHelp;
int Parse(CLI::App& app, int argc, char** argv, const char* footer = ExitCodeHelp);

class DataDir;
// A diskette as delete and move report it: 7/1 "DBASE" (with 12 files, when
// the details store knows them). Read before the change.
std::string DisketteSummary(DataDir& data, uint32_t record, bool withFiles);

// For an output named "-": write(path) makes the output in a new temporary
// file, which then goes to standard output and is removed. Returns write's
// code, or ExitWriteFailed (error says why) when standard output fails.
int ThroughStandardOutput(const std::function<int(const std::filesystem::path&)>& write, std::string& error);

// Prints "floppothek COMMAND: message" on stderr and returns code.
int Fail(std::string_view command, int code, const std::string& message);

// BOX/NUMBER (or BOX alone when number is nullptr) from the command line, in
// code page 437. False when the text has no '/' where one is needed.
bool ParsePair(const std::string& arg, std::string& box, std::string* number);

// The data directory: made the current directory, its diskette records read.
class DataDir {
public:
    // Opens dir. On failure returns the message (and the object is unusable).
    // The diskette records are read, and the details store opened, while the
    // catalogue holds still, so that both show one state of it whatever other
    // programs change after; alongside, when given, reads there what else the
    // command needs of the record files.
    std::string Open(const std::string& dir, const std::function<void()>& alongside = nullptr);
    const std::string& Path() const { return path_; }
    const std::vector<DiskRecord>& Disks() const { return disks_; }
    // Whether inh.dat exists (the window's scans would create it; commands do not).
    bool HasContents() const { return hasContents_; }

    // The details store; opened at the first call. A damaged store is
    // reported once on stderr and then reads as none.
    catalog::DetailsQuery& Store();
    // The store's row of a diskette when it still belongs to the record (its
    // box and number equal the record's), else nullptr. Looked up one at a
    // time (the last one kept): valid until the next call.
    const catalog::StoredDiskette* Details(uint32_t record);
    // Whether a diskette row of the store belongs to its record.
    bool Belongs(const catalog::StoredDiskette& d) const;

    // The records with the given Box and NumberInBox (code page 437), in file order.
    std::vector<uint32_t> RecordsOf(std::string_view box, std::string_view number) const;

private:
    std::string path_;
    std::vector<DiskRecord> disks_;
    bool hasContents_ = false;
    std::string ReadRecords();

    std::unique_ptr<catalog::DetailsQuery> store_;
    bool storeChecked_ = false;
    uint32_t detailsRecord_ = UINT32_MAX;
    std::optional<catalog::StoredDiskette> details_;
};

// The columns of `find` and of a diskette's files in `list`: box, number,
// label, program, path, size, modified, damaged, long_path, type.
extern const std::vector<Column> FileColumns;
// A row in those columns: a stored file (full path, size, date, whether it
// is damaged, its long path and type), a bare name from inh.dat (code page
// 437; the rest unknown), or the diskette alone.
std::vector<std::string> FileRow(const DiskRecord& disk, const catalog::StoredFile& file);
std::vector<std::string> NameRow(const DiskRecord& disk, std::string_view cp437Name);
std::vector<std::string> DiskOnlyRow(const DiskRecord& disk);

// The diskette's files, each in a row of FileColumns: from the details store
// when it has them, else the names inh.dat keeps for its pair (without "."
// and ".."), as the window's contents view lists them. False when the store
// failed on the way.
bool FilesOfDiskette(DataDir& data, uint32_t record, const std::function<void(const std::vector<std::string>&)>& row);

// The columns of a diskette in `list` and the export, and its row: the
// record's twelve (RecordColumnCount), then from the details store the file
// system and "damaged" where sectors could not be read.
extern const std::vector<Column> DisketteColumns;
constexpr size_t RecordColumnCount = 12;
// The record number a user sees and types (--record N, the record column): the
// diskette's running number as the window shows it, counted from 1.
inline uint32_t ShownRecord(uint32_t record) { return record + 1; }
// exported: the row of an export, for querying: the stored category and
// status codes, the format without trailing blanks, an empty label for a
// diskette without a volume label. Else as the commands show it.
std::string ExportedLabel(std::string_view cp437Label);
std::string ExportedFormat(std::string_view cp437Format);
std::vector<std::string> DisketteRow(uint32_t record, const DiskRecord& disk,
                                     const catalog::StoredDiskette* details = nullptr, bool exported = false);

}  // namespace cli

namespace cli {

// The one diskette BOX/NUMBER names, for the commands that change or read
// one: with several diskettes of that box and number, `record` (from
// --record N, when given) must pick one of them. Returns the record number,
// or an exit code (negated) after the message and, for several, their list
// on stdout.
int64_t PickDiskette(std::string_view command, const DataDir& data, const std::string& pairArg,
                     std::optional<uint32_t> record);

// Writes a new file at path, never through a symbolic link: `fill` writes
// the contents into a new temporary file beside it (returning ExitOk, or an
// exit code with its message in error), which takes the path's name once
// complete and is removed otherwise. Without force an existing path (a link
// too) is refused with ExitRefused, before anything is written and again at
// the rename; with force it is replaced (a link itself, not what it points
// to). Returns the exit code; the message is in error.
using FillFile = std::function<int(platform::HostFile& out, std::string& error)>;
int WriteNewFile(const std::filesystem::path& path, bool force, const FillFile& fill, std::string& error);

// The message for a failed write of the core, and its exit code.
int CoreFailure(std::string_view command, int code, const std::string& message);

}  // namespace cli
