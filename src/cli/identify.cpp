// floppothek identify --dat FILE... PATH...: tells for each image which entry
// of the DAT files it is, without cataloguing anything.
#include "cli/identify.h"

#include <CLI/CLI.hpp>

#include <cstdio>
#include <thread>

#include "catalog/dat.h"
#include "catalog/ingest_rules.h"
#include "cli/cli.h"
#include "cli/common.h"
#include "cli/ordered_pool.h"
#include "cli/sources.h"
#include "media/filehash.h"

namespace cli {

namespace {

// One image's outcome from a worker: sums is set when it was hashed, otherwise error holds the
// reason.
struct Hashed {
    std::optional<media::FileHashes> sums;
    std::string error;
};

// Always eight upper-case hex digits, zero-padded; 0x1A2B gives "00001A2B". Nine bytes leave room
// for the terminating NUL.
std::string Hex8(uint32_t v) {
    char buf[9];
    std::snprintf(buf, sizeof buf, "%08X", v);
    return buf;
}

// The set position as "index/count": disk 2 of 3 gives "2/3".
std::string SetText(const catalog::DiskIdentity& id) {
    return std::to_string(id.diskIndex) + "/" + std::to_string(id.diskCount);
}

}  // namespace

// hardware_concurrency may report 0 when the count cannot be found, so at least one job is always
// used.
unsigned DefaultJobs() {
    unsigned n = std::thread::hardware_concurrency();
    return n == 0 ? 1 : n;
}

// The index keeps whatever the files before a failing one added; callers end the run on false.
bool LoadDats(const std::vector<std::string>& files, catalog::DatIndex& index, const char* command) {
    for (const std::string& f : files) {
        if (auto error = index.Load(f)) {
            std::fprintf(stderr, "floppothek %s: %s\n", command, ShownText(*error).c_str());
            return false;
        }
    }
    return true;
}

int RunIdentify(int argc, char** argv) {
    CLI::App app{"Tells which entry of the DAT files each diskette image is, without cataloguing it.\n"
                 "Images are matched by SHA-1, else by CRC32 and size.\n"
                 "Exit codes: 0 every image identified, 1 some not found in the DAT files,\n"
                 "2 usage error, 3 some images could not be read, 4 a DAT file could not be read."};
    app.name("floppothek identify");
    std::vector<std::string> dats, paths;
    unsigned jobs = DefaultJobs();
    app.add_option("--dat", dats, "a DAT file (XML); give it once per file")
        ->required()
        ->type_name("FILE")
        ->allow_extra_args(false);
    app.add_option("--jobs", jobs, "images hashed at once (default: the cores)")->check(CLI::Range(1u, 256u));
    app.add_option("PATH", paths, "image files, archives or folders (searched recursively)")->required();
    // A non-negative result is the exit code to end with at once; a negative one lets the run go
    // on.
    if (int rc = Parse(app, argc, argv, nullptr); rc >= 0) return rc;

    catalog::DatIndex index;
    if (!LoadDats(dats, index, "identify")) return 4;
    const std::vector<DisketteSource> sources = ExpandPaths(paths);
    int unread = 0, unknown = 0;
    ArchiveReading archives(sources);
    // Runs the lambda once for each source index, up to jobs at a time. The lambda reads sources
    // and archives by reference, so both must outlive the pool.
    OrderedPool<Hashed> pool(sources.size(), jobs, [&](size_t i) {
        Hashed h;
        // A source that failed while the paths were expanded keeps that message and is never
        // opened.
        if (!sources[i].error.empty()) {
            h.error = sources[i].error;
            return h;
        }
        std::variant<media::FileHashes, std::string> r;
        // An image inside an archive arrives as unpacked bytes and is hashed in memory; any other
        // source is hashed from its path.
        if (archives.Has(i)) {
            auto bytes = archives.Take(i);
            if (auto* b = std::get_if<std::vector<uint8_t>>(&bytes))
                r = media::HashBytes(b->data(), b->size());
            else
                r = std::get<media::TreeError>(bytes).message;
        } else {
            r = HashSource(sources[i].path);
        }
        if (auto* sums = std::get_if<media::FileHashes>(&r))
            h.sums = *sums;
        else
            h.error = std::get<std::string>(r);
        return h;
    });
    for (size_t i = 0; i < sources.size(); ++i) {
        // Taking indexes in ascending order keeps the output in input order, whichever worker
        // finishes first.
        Hashed h = pool.Take(i);
        // Host paths and the DAT's names may hold any bytes: shown as text.
        const std::string shown = ShownText(sources[i].shown);
        if (!h.sums) {
            ++unread;
            // An expansion error already names the file, so only a hashing error gets the shown
            // path in front.
            if (sources[i].error.empty())
                std::fprintf(stderr, "floppothek identify: %s: %s\n", shown.c_str(), ShownText(h.error).c_str());
            else
                std::fprintf(stderr, "floppothek identify: %s\n", ShownText(h.error).c_str());
            continue;
        }
        auto match = index.Match(h.sums->sha1, h.sums->crc32, h.sums->size);
        // An unmatched image still prints its sums so it can be looked up elsewhere; it counts as
        // unknown, not as unreadable.
        if (!match) {
            ++unknown;
            std::printf("%s: no match (sha1 %s, crc32 %s, %llu bytes)\n", shown.c_str(), h.sums->sha1.c_str(),
                        Hex8(h.sums->crc32).c_str(), static_cast<unsigned long long>(h.sums->size));
            continue;
        }
        catalog::DiskIdentity id = catalog::IdentityFromDat(*match);
        std::printf("%s: %s [%s, %s] -> %s %s %s\n", shown.c_str(), ShownText(match->game).c_str(),
                    match->bySha1 ? "SHA-1" : "CRC32+size", ShownText(match->datFile).c_str(),
                    ShownText(id.program).c_str(), id.version.empty() ? "-" : ShownText(id.version).c_str(),
                    SetText(id).c_str());
    }
    std::fflush(stdout);
    // Unreadable images outrank unknown ones: with both present, the exit code is 3.
    if (unread > 0) return 3;
    return unknown > 0 ? ExitNothingFound : ExitOk;
}

}  // namespace cli
