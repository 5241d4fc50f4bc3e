// floppothek extract: copies one file out of the image a diskette was read
// from, when that image is still there and unchanged.
#include <cstdio>
#include <filesystem>

#include "catalog/query.h"
#include "cli/common.h"
#include "media/tree.h"
#include "platform/fileio.h"
#include "platform/system.h"

namespace cli {

namespace {

namespace fs = std::filesystem;

// Writes the bytes to PATH.part and renames it to PATH; "" or the error.
// PATH.part is made anew (a leftover or a link planted there is removed
// first, never followed), so no other file is written through it.
std::string WriteWhole(const fs::path& path, const std::vector<uint8_t>& bytes) {
    fs::path part = path;
    part += ".part";
    platform::HostFile f;
    if (platform::RemoveFile(part.string()) != 0 || f.CreateNew(part.string()) != 0)
        return "cannot write " + part.string();
    bool ok = f.WriteAt(0, bytes.data(), bytes.size()) == 0;
    f.Close();
    std::error_code ec;
    if (ok) fs::rename(part, path, ec);
    if (!ok || ec) {
        fs::remove(part, ec);
        return "cannot write " + path.string();
    }
    return "";
}

}  // namespace

int RunExtract(int argc, char** argv) {
    CLI::App app("Copies one file out of the image a diskette was read from, when the image is\n"
                 "still where it was read and its SHA-1 is unchanged. PATH is the file's full\n"
                 "path on the diskette (GAMES\\SUB\\DEEP.TXT or GAMES/SUB/DEEP.TXT, any case).\n"
                 "Without --output the file goes to its own name in the current directory and an\n"
                 "existing file there is not overwritten; --output - writes it to stdout.",
                 "floppothek extract");
    std::string dataDir, which, path, output;
    std::optional<uint32_t> record;
    app.add_option("diskette", which, "the diskette")->type_name("BOX/NUMBER")->required();
    app.add_option("path", path, "the file on the diskette")->type_name("PATH")->required();
    app.add_option("--output", output, "where to write the file (- for stdout)")->type_name("FILE");
    app.add_option("--record", record, "the record number, where several diskettes share BOX/NUMBER")
        ->type_name("N");
    AddDataOption(app, dataDir);
    if (int rc = Parse(app, argc, argv); rc >= 0) return rc;

    // Output paths count from where the command was given.
    fs::path startDir = fs::current_path();
    DataDir data;
    if (std::string err = data.Open(dataDir); !err.empty()) return Fail("extract", ExitNoCatalogue, err);
    int64_t picked = PickDiskette("extract", data, which, record);
    if (picked < 0) return static_cast<int>(-picked);
    uint32_t r = static_cast<uint32_t>(picked);

    const catalog::StoredDiskette* details = data.Details(r);
    if (details == nullptr)
        return Fail("extract", ExitRefused, "the catalogue does not know where " + which + " was read from");
    if (details->sha1.empty())
        return Fail("extract", ExitRefused,
                    which + " was read from " + (details->source.empty() ? "a drive" : details->source) +
                        ", not from an image that can be checked");

    // The file as the store knows it.
    std::optional<catalog::StoredFile> file;
    for (catalog::StoredFile& f : data.Store().FilesOf(r))
        if (!file && catalog::PathMatches(f.path, path)) file = std::move(f);
    // (PathMatches takes the stored path as the pattern: a stored name never holds * or ?.)
    if (!file) return Fail("extract", ExitNothingFound, "no file " + path + " on " + which);
    if (file->attr & 0x10) return Fail("extract", ExitRefused, file->path + " is a folder");

    std::error_code ec;
    if (!fs::exists(details->source.substr(0, details->source.find('#')), ec))
        return Fail("extract", ExitRefused, "the image " + details->source + " is no longer there");
    std::variant<std::vector<uint8_t>, media::TreeError> bytes;
    auto tree = media::ReadTreeAndFile(details->source, Utf8ToCp437(file->path), bytes);
    if (auto* err = std::get_if<media::TreeError>(&tree))
        return Fail("extract", ExitRefused, "the image " + details->source + " cannot be read: " + err->message);
    if (std::get<media::DisketteTree>(tree).sha1 != details->sha1)
        return Fail("extract", ExitRefused,
                    "the image " + details->source + " has changed since " + which + " was read in (SHA-1 differs)");

    if (auto* err = std::get_if<media::TreeError>(&bytes))
        return Fail("extract", ExitRefused, "cannot read " + file->path + ": " + err->message);
    const std::vector<uint8_t>& content = std::get<std::vector<uint8_t>>(bytes);

    if (output == "-") {
        if (std::fwrite(content.data(), 1, content.size(), stdout) != content.size() || std::fflush(stdout) != 0)
            return Fail("extract", ExitWriteFailed, "cannot write to stdout");
        return ExitOk;
    }
    fs::path target;
    if (output.empty()) {
        std::string base = file->path.substr(file->path.rfind('\\') + 1);
        target = startDir / base;
        if (fs::exists(target, ec))
            return Fail("extract", ExitRefused, target.string() + " exists; name another with --output");
    } else {
        target = fs::path(output).is_absolute() ? fs::path(output) : startDir / output;
    }
    if (std::string err = WriteWhole(target, content); !err.empty()) return Fail("extract", ExitWriteFailed, err);
    return ExitOk;
}

}  // namespace cli
