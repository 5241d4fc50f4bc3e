// floppothek extract: copies one file out of the image a diskette was read
// from, when that image is still there and unchanged.
#include <cstdio>
#include <ctime>
#include <filesystem>

#include "catalog/query.h"
#include "cli/common.h"
#include "media/tree.h"
#include "platform/fileio.h"
#include "platform/system.h"

namespace cli {

namespace fs = std::filesystem;

// Picks the diskette, finds the file in the store, checks that the image still exists and that its
// SHA-1 still matches, reads the bytes, and writes them to stdout or a new file. It then restores
// the file's date.
int RunExtract(int argc, char** argv) {
    CLI::App app("Copies one file out of the image a diskette was read from, when the image is\n"
                 "still where it was read and its SHA-1 is unchanged. PATH is the file's full\n"
                 "path on the diskette (GAMES\\SUB\\DEEP.TXT or GAMES/SUB/DEEP.TXT, any case, or its\n"
                 "long path where the details store keeps one).\n"
                 "Without --output the file goes to its own name in the current directory (the\n"
                 "last part of its path; '/', '\\', control characters and bytes that are no UTF-8\n"
                 "become '_'); --output - writes it to stdout. An existing file (or symbolic link)\n"
                 "is not overwritten without --force. --fork resource copies a Macintosh file's\n"
                 "resource fork instead of its data. A file the details store marks damaged\n"
                 "(its data could not be read to its end) is refused unless --force: then it is\n"
                 "written as far as it can be read, zero-filled to its size, with a warning.",
                 "floppothek extract");
    std::string dataDir, which, path, output;
    // Stays empty unless --record is given, and PickDiskette receives it as is.
    std::optional<uint32_t> record;
    bool force = false;
    app.add_option("diskette", which, "the diskette")->type_name("BOX/NUMBER")->required();
    app.add_option("path", path, "the file on the diskette")->type_name("PATH")->required();
    app.add_option("--output", output, "where to write the file (- for stdout)")->type_name("FILE");
    app.add_option("--record", record, "the record number, where several diskettes share BOX/NUMBER")
        ->type_name("N");
    app.add_flag("--force", force, "replace an existing output file; write a damaged file as read");
    std::string fork = "data";
    app.add_option("--fork", fork, "which fork of a Macintosh file: data (default) or resource")
        ->type_name("data|resource")
        ->check(CLI::IsMember({"data", "resource"}));
    AddDataOption(app, dataDir);
    if (int rc = Parse(app, argc, argv); rc >= 0) return rc;

    // Output paths count from where the command was given.
    fs::path startDir = fs::current_path();
    DataDir data;
    if (std::string err = data.Open(dataDir); !err.empty()) return Fail("extract", ExitNoCatalogue, err);
    // Returns a record number, or the negated exit code of a failure it has already reported: -3
    // yields exit code 3.
    int64_t picked = PickDiskette("extract", data, which, record);
    if (picked < 0) return static_cast<int>(-picked);
    uint32_t r = static_cast<uint32_t>(picked);

    const catalog::StoredDiskette* details = data.Details(r);
    if (details == nullptr)
        return Fail("extract", ExitRefused, "the catalogue does not know where " + which + " was read from");
    // An empty SHA-1 leaves nothing to check the image against. An empty source is reported as a
    // drive.
    if (details->sha1.empty())
        return Fail("extract", ExitRefused,
                    which + " was read from " + (details->source.empty() ? "a drive" : details->source) +
                        ", not from an image that can be checked");

    // The file as the store knows it.
    std::optional<catalog::StoredFile> file;
    // Tries both the short path and the long path. Only the first match is kept, and later matches
    // are ignored.
    for (catalog::StoredFile& f : data.Store().FilesOf(r))
        if (!file && (catalog::PathMatches(f.path, path) || (!f.longPath.empty() && catalog::PathMatches(f.longPath, path))))
            file = std::move(f);
    // (PathMatches takes the stored path as the pattern: a stored name never holds * or ?.)
    if (!file) return Fail("extract", ExitNothingFound, "no file " + path + " on " + which);
    // 0x10 is the DOS directory attribute bit.
    if (file->attr & 0x10) return Fail("extract", ExitRefused, file->path + " is a folder");
    if (file->damaged && !force)
        return Fail("extract", ExitRefused,
                    file->path + " is damaged (its data could not be read to its end); --force writes it as read");

    std::error_code ec;
    // Only the part of the source before any '#' is checked on disk, so the whole source string
    // need not be a file name.
    if (!fs::exists(details->source.substr(0, details->source.find('#')), ec))
        return Fail("extract", ExitRefused, "the image " + details->source + " is no longer there");
    std::variant<std::vector<uint8_t>, media::TreeError> bytes;
    // The path is converted back to code page 437 for the lookup in the image. The file's bytes or
    // a read error arrive in bytes, separately from the tree result.
    auto tree = media::ReadTreeAndFile(details->source, Utf8ToCp437(file->path), bytes, fork == "resource");
    if (auto* err = std::get_if<media::TreeError>(&tree))
        return Fail("extract", ExitRefused, "the image " + details->source + " cannot be read: " + err->message);
    // The checksum is compared before the file's bytes are used, so a changed image is refused
    // even when the file itself could be read.
    if (std::get<media::DisketteTree>(tree).sha1 != details->sha1)
        return Fail("extract", ExitRefused,
                    "the image " + details->source + " has changed since " + which + " was read in (SHA-1 differs)");

    if (auto* err = std::get_if<media::TreeError>(&bytes))
        return Fail("extract", ExitRefused, "cannot read " + file->path + ": " + err->message);
    std::vector<uint8_t>& content = std::get<std::vector<uint8_t>>(bytes);
    if (file->damaged) {
        // What the reading could not reach is zeros, up to the size the entry gives.
        if (content.size() < file->size) content.resize(file->size, 0);
        std::fprintf(stderr, "floppothek extract: warning: %s is damaged; written as read, zero-filled where it "
                             "could not be read\n", ShownText(file->path).c_str());
    }

    if (output == "-") {
        // Writing to stdout skips the existing-file and --force checks.
        if (std::fwrite(content.data(), 1, content.size(), stdout) != content.size() || std::fflush(stdout) != 0)
            return Fail("extract", ExitWriteFailed, "cannot write to stdout");
        return ExitOk;
    }
    // The diskette's name never leaves the current directory; --output is where the user asked.
    fs::path target = output.empty() ? startDir / SafeFileName(file->path)
                      : fs::path(output).is_absolute() ? fs::path(output)
                                                       : startDir / output;
    std::string err;
    auto fill = [&](platform::HostFile& out, std::string& error) {
        // An empty file skips the write and still counts as success.
        if (content.empty() || out.WriteAt(0, content.data(), content.size()) == 0) return ExitOk;
        error = "cannot write " + target.string();
        return ExitWriteFailed;
    };
    // WriteNewFile decides whether an existing file may be replaced, according to force.
    if (int rc = WriteNewFile(target, force, fill, err); rc != ExitOk) return Fail("extract", rc, err);
    // The copy keeps the file's date, a local time as DOS kept it.
    std::tm when{};
    // Expects the form year-month-day hour:minute:second. If not all six numbers parse, the date
    // is left unset.
    if (std::sscanf(file->modified.c_str(), "%d-%d-%d %d:%d:%d", &when.tm_year, &when.tm_mon, &when.tm_mday,
                    &when.tm_hour, &when.tm_min, &when.tm_sec) == 6) {
        // struct tm counts years from 1900 and months from 0: 1994-03-07 becomes tm_year 94 and
        // tm_mon 2.
        when.tm_year -= 1900;
        when.tm_mon -= 1;
        // -1 lets mktime decide whether daylight saving time applies.
        when.tm_isdst = -1;
        std::time_t seconds = std::mktime(&when);
        // A failed conversion is skipped silently, and a failure to set the date only warns. The
        // copy still ends with ExitOk.
        if (seconds != static_cast<std::time_t>(-1) &&
            platform::SetModifiedNs(target.string(), static_cast<int64_t>(seconds) * 1000000000) != 0)
            std::fprintf(stderr, "floppothek extract: warning: the date of %s could not be set\n",
                         ShownText(target.string()).c_str());
    }
    return ExitOk;
}

}  // namespace cli
