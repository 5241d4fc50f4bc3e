// floppothek convert: writes the raw sectors of any diskette source the
// program reads (a raw image, another image format, an archive entry, a flux
// capture, a drive) to a new image file.
#include <algorithm>
#include <cstdio>
#include <filesystem>
#include <string>
#include <vector>

#include "cli/common.h"
#include "media/formats.h"
#include "media/wholedisk.h"
#include "platform/fileio.h"
#include "platform/hostsource.h"

namespace cli {

namespace {

namespace fs = std::filesystem;

// Reuses the number of ExitNoCatalogue with convert's own meaning, and is also the result when
// OUTPUT was written but some sectors were zero-filled.
constexpr int ExitUnreadable = 3;   // the source, or some of its sectors, cannot be read

// Replaces ExitCodeHelp as the help footer, since convert has no "nothing found" code.
const char* const Footer =
    "Exit codes: 0 done, 2 usage error, 3 SOURCE cannot be read, or some of its sectors\n"
    "could not (they are listed and zero-filled in OUTPUT), 4 refused (OUTPUT exists, or\n"
    "SOURCE holds several images), 5 writing failed.";

int WriteBytes(platform::HostFile& out, const std::vector<uint8_t>& bytes, const fs::path& output,
               std::string& error) {
    // An empty image still succeeds and leaves an empty OUTPUT.
    if (bytes.empty() || out.WriteAt(0, bytes.data(), bytes.size()) == 0) return ExitOk;
    error = "cannot write " + output.string();
    return ExitWriteFailed;
}

// A raw image file, copied as it is, a piece at a time.
int CopyRaw(const std::string& source, platform::HostFile& out, const fs::path& output, std::string& error) {
    HostFile in;
    if (int err = in.Open(source); err != 0) {
        error = source + ": cannot be opened (error " + std::to_string(err) + ")";
        return ExitUnreadable;
    }
    // Pieces of 1 MiB: a 1,474,560-byte image is read as 1,048,576 bytes and then 425,984, each
    // written at the same offset it was read from.
    std::vector<uint8_t> buffer(1 << 20);
    for (uint64_t at = 0; at < in.size();) {
        size_t len = static_cast<size_t>(std::min<uint64_t>(buffer.size(), in.size() - at));
        size_t got = 0;
        if (in.ReadAt(at, buffer.data(), len, got) != 0 || got != len) {
            // at + got points at the first byte that was not read.
            error = source + ": cannot be read at byte " + std::to_string(at + got);
            return ExitUnreadable;
        }
        if (out.WriteAt(at, buffer.data(), len) != 0) {
            error = "cannot write " + output.string();
            return ExitWriteFailed;
        }
        at += len;
    }
    return ExitOk;
}

}  // namespace

int RunConvert(int argc, char** argv) {
    CLI::App app("Writes the raw sectors of a diskette source to a new image file OUTPUT: a raw\n"
                 "image is copied as it is; an image in another format, an archive's image\n"
                 "(ARCHIVE#ENTRY, or the archive when it holds one image), a flux capture (.scp,\n"
                 ".hfe, a folder of KryoFlux streams) is decoded; a drive (block device) is read\n"
                 "whole, as far as its FAT boot sector says the volume reaches. Sectors that\n"
                 "cannot be read are listed on stderr, one a line, and zero-filled. OUTPUT is\n"
                 "written beside itself and renamed when complete, never through a symbolic\n"
                 "link, and an existing OUTPUT (or link) is only replaced with --force.",
                 "floppothek convert");
    std::string source, outputArg;
    bool force = false;
    app.add_option("source", source, "the diskette source")->type_name("SOURCE")->required();
    app.add_option("output", outputArg, "the raw image to write (- for stdout)")->type_name("OUTPUT.img")->required();
    app.add_flag("--force", force, "replace an existing OUTPUT");
    // A result of 0 or more means --help was shown or the arguments were rejected.
    if (int rc = Parse(app, argc, argv, Footer); rc >= 0) return rc;
    const fs::path output = outputArg;

    std::string error;
    // What is left unread, one line each, zero-filled in the output.
    std::vector<std::string> unreadable;
    FillFile fill;
    // Declared outside the branches because the fill lambdas capture them by reference and run
    // later, inside WriteNewFile.
    media::ForeignImage foreign;
    media::WholeDiskette disk;
    HostKind kind = HostKindOf(source);
    // Checked before any other kind: an archive listing several images is refused and names its
    // first one as an example. An empty list passes the source on to the next checks.
    if (std::vector<std::string> members = media::ArchiveMembers(source); !members.empty()) {
        return Fail("convert", ExitRefused,
                    source + " holds " + std::to_string(members.size()) + " images; name one as " + members.front());
    } else if (media::OpenForeignImage(source, foreign)) {
        if (foreign.error != 0) return Fail("convert", ExitUnreadable, "cannot read " + source + ": " + foreign.message);
        // Notes go out at once through Fail, whose ExitOk return is ignored. A capture's sector
        // names are taken as they are; otherwise each half-open range becomes an inclusive line,
        // so first 512 and end 1024 give "bytes 512-1023".
        if (foreign.unreadable)
            for (const std::string& note : foreign.unreadable->notes) Fail("convert", ExitOk, "warning: " + note);
        // A capture names its sectors by track, side and sector; other gaps are byte ranges.
        if (foreign.unreadable && !foreign.unreadable->sectors.empty())
            unreadable = foreign.unreadable->sectors;
        else if (foreign.unreadable)
            for (const auto& [first, end] : *foreign.unreadable)
                unreadable.push_back("bytes " + std::to_string(first) + "-" + std::to_string(end - 1));
        fill = [&](platform::HostFile& out, std::string& err) { return WriteBytes(out, *foreign.bytes, output, err); };
    } else if (kind == HostKind::Regular) {
        fill = [&](platform::HostFile& out, std::string& err) { return CopyRaw(source, out, output, err); };
    } else if (kind == HostKind::BlockDevice) {
        // The result holds either a TreeError or the whole diskette.
        auto read = media::ReadWholeDiskette(source);
        if (auto* err = std::get_if<media::TreeError>(&read))
            return Fail("convert", ExitUnreadable, "cannot read " + source + ": " + err->message);
        disk = std::move(std::get<media::WholeDiskette>(read));
        // Zero geometry is raised to 1, so the divisions below never divide by zero.
        disk.sectorsPerTrack = std::max<uint32_t>(disk.sectorsPerTrack, 1);
        disk.heads = std::max<uint32_t>(disk.heads, 1);
        const uint32_t perCylinder = disk.sectorsPerTrack * disk.heads;
        // With 18 sectors a track and 2 heads (36 a cylinder), sector 40 reads as cylinder 1, head
        // 0, sector 5.
        for (uint32_t s : disk.badSectors)
            unreadable.push_back("sector " + std::to_string(s) + " (cylinder " + std::to_string(s / perCylinder) +
                                 ", head " + std::to_string(s / disk.sectorsPerTrack % disk.heads) + ", sector " +
                                 std::to_string(s % disk.sectorsPerTrack + 1) + ")");
        fill = [&](platform::HostFile& out, std::string& err) { return WriteBytes(out, disk.bytes, output, err); };
    } else {
        // Only regular files and block devices reach a reader; any other kind is named in the
        // message.
        return Fail("convert", ExitUnreadable,
                    "cannot read " + source +
                        (kind == HostKind::Missing     ? ": no such file"
                         : kind == HostKind::Directory ? ": a folder, not a diskette image"
                                                       : ": not a diskette image or drive"));
    }

    // "-": the image goes to standard output.
    int written = outputArg == "-" ? ThroughStandardOutput(
                                         [&](const fs::path& temp) { return WriteNewFile(temp, false, fill, error); }, error)
                                   : WriteNewFile(output, force, fill, error);
    // WriteNewFile has already removed its part file, and the message says why it failed.
    if (written != ExitOk) return Fail("convert", written, error);
    for (const std::string& line : unreadable)
        Fail("convert", ExitUnreadable, "unreadable, zero-filled: " + line);
    // OUTPUT stays written even with zero-filled sectors; only the exit code reports them.
    return unreadable.empty() ? ExitOk : ExitUnreadable;
}

}  // namespace cli
