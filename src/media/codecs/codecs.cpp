// The formats module (floppothek-formats.so): archives read through
// libarchive, images in other formats converted through libdsk. It calls
// nothing in the program; errors come back as a DOS code and a message.
#include <archive.h>
#include <archive_entry.h>
#include <libdsk.h>

#include <algorithm>
#include <cstring>
#include <memory>
#include <optional>

#include "media/codecs.h"
#include "platform/doscodes.h"

namespace media {

namespace {

// The code is a DOS error code as the program's callers expect it, and the message is meant for
// the user.
struct Failure {
    int code;
    std::string message;
};
using Outcome = std::optional<Failure>;

Failure Error(int code, std::string message) { return Failure{code, std::move(message)}; }
// Every archive refusal carries the unknown-medium code, and its message starts with the archive's
// path.
Failure Refused(const std::string& archive, const std::string& why) { return Error(DosError::UnknownMedium, archive + ": " + why); }

// Turns an outcome into the table's convention: 0 for success, with message left untouched,
// otherwise the code, with message set.
int Report(const Outcome& outcome, std::string& message) {
    if (!outcome) return 0;
    message = outcome->message;
    return outcome->code;
}

// ---- libdsk ---------------------------------------------------------------------------

void Quiet(const char*) {}
// Report callbacks that do nothing, so libdsk prints no progress text of its own.
void QuietEnd() {}

// Closes the libdsk driver on every return path of Convert. It stays null when the open fails, so
// nothing is closed then.
struct DskCloser {
    DSK_PDRIVER drv = nullptr;
    ~DskCloser() {
        if (drv) dsk_close(&drv);
    }
};

// ---- libarchive -------------------------------------------------------------------------

struct ArchiveReader {
    // One libarchive reader per object, freed with it. The object is meant to be owned by a single
    // Cursor.
    archive* a = archive_read_new();
    ~ArchiveReader() { archive_read_free(a); }
};

std::string BaseName(const std::string& path) {
    // Only '/' separates directories here; a backslash stays part of the name.
    size_t slash = path.rfind('/');
    return slash == std::string::npos ? path : path.substr(slash + 1);
}

// The name of the one entry of a single compressed file: the archive's name without its last extension.
std::string RawEntryName(const std::string& archivePath) {
    std::string base = BaseName(archivePath);
    size_t dot = base.rfind('.');
    // "disk.img.gz" gives "disk.img". A base name with no dot ("floppy") or with its only dot in
    // front (".x") gets ".img" appended: "floppy.img" and ".x.img".
    return dot == std::string::npos || dot == 0 ? base + ".img" : base.substr(0, dot);
}

// An entry name that climbs out of the archive or starts at the root.
bool ClimbsOut(const std::string& name) {
    // An empty name also counts as climbing out. The name is split at both '/' and '\\', so
    // "a/../b" and "a\\..\\b" are caught while "a/..b" is not. When no separator is left, substr
    // takes the rest of the name.
    if (name.empty() || name[0] == '/' || name[0] == '\\') return true;
    size_t start = 0;
    for (;;) {
        size_t end = name.find_first_of("/\\", start);
        if (name.substr(start, end - start) == "..") return true;
        if (end == std::string::npos) return false;
        start = end + 1;
    }
}

std::string Thousands(uint64_t n) {
    std::string s = std::to_string(n);
    // Commas go in from the right every three digits: "1234567" gets one at 4, then at 1, giving
    // "1,234,567".
    for (int at = static_cast<int>(s.size()) - 3; at > 0; at -= 3) s.insert(static_cast<size_t>(at), ",");
    return s;
}

// The shift truncates to whole mebibytes, so 1.5 MiB shows as "1 MB".
std::string Megabytes(uint64_t bytes) { return Thousands(bytes >> 20) + " MB"; }

// Whether an entry's first bytes open like a flux capture (see media/flux).
bool IsCapture(const std::vector<uint8_t>& b) {
    // Only the first chunk read is tested, so a capture is recognised by its magic at the very
    // start of the entry.
    auto starts = [&](const char* magic, size_t n) { return b.size() >= n && std::memcmp(b.data(), magic, n) == 0; };
    return starts("SCP", 3) || starts("HXCPICFE", 8) || starts("HXCHFEV3", 8);
}

// An archive read entry by entry: every limit is checked here, so no caller
// can read past them.
class Cursor {
public:
    // Registering the raw format lets a single compressed file with no archive around it be read
    // as an archive of one entry; 1 << 16 is the read block size.
    Outcome Open(const std::string& path, const ArchiveLimits& limits) {
        path_ = path;
        limits_ = limits;
        archive_read_support_filter_all(r_.a);
        archive_read_support_format_all(r_.a);
        archive_read_support_format_raw(r_.a);
        if (archive_read_open_filename(r_.a, path.c_str(), 1 << 16) != ARCHIVE_OK)
            return Refused(path, std::string("not a readable archive (") + Why() + ")");
        return std::nullopt;
    }

    // The next regular entry's name; ended at the end.
    Outcome Next(std::string& name, bool& ended) {
        // Every header counts toward the entry limit, and every name is checked for climbing out,
        // even for entries that are then skipped because they are not regular files. Warnings from
        // libarchive are accepted; only worse codes refuse the archive.
        ended = false;
        for (;;) {
            archive_entry* e = nullptr;
            int rc = archive_read_next_header(r_.a, &e);
            if (rc == ARCHIVE_EOF) {
                ended = true;
                return std::nullopt;
            }
            if (rc < ARCHIVE_WARN) return Refused(path_, std::string("damaged archive (") + Why() + ")");
            if (++count_ > limits_.entries) return Refused(path_, "more than " + Thousands(limits_.entries) + " entries");
            // A raw entry has no real name, so the name is made from the archive's own file name
            // and is not checked for climbing out.
            raw_ = archive_format(r_.a) == ARCHIVE_FORMAT_RAW;
            const char* p = archive_entry_pathname(e);
            name = raw_ ? RawEntryName(path_) : (p ? p : "");
            if (!raw_ && ClimbsOut(name)) return Refused(path_, "an entry's name leads out of the archive: " + name);
            if (archive_entry_filetype(e) != AE_IFREG) continue;
            // A declared size larger than either limit is refused before any byte is read. A size
            // that is not declared is only caught while reading, in Data.
            declared_ = archive_entry_size_is_set(e) ? std::optional<uint64_t>(uint64_t(archive_entry_size(e))) : std::nullopt;
            // A flux capture may be larger than an image: its limit applies
            // once its first bytes show what it is.
            const uint64_t most = std::max(limits_.entryBytes, limits_.captureBytes);
            if (declared_ && *declared_ > most) return Refused(path_, name + " is larger than " + Megabytes(most));
            name_ = name;
            return std::nullopt;
        }
    }

    // The bytes of the entry Next gave (keep), or passed over. An entry of a
    // solid 7-Zip block is read and dropped: libarchive's skip inside such a
    // block fails ("Truncated 7-Zip file body").
    Outcome Data(bool keep, std::vector<uint8_t>& bytes) {
        bytes.clear();
        // Other formats skip a passed-over entry without unpacking it. A passed-over 7-Zip entry
        // still goes through the reading loop below, into a scratch buffer.
        if (!keep && archive_format(r_.a) != ARCHIVE_FORMAT_7ZIP) {
            if (archive_read_data_skip(r_.a) != ARCHIVE_OK)
                return Refused(path_, name_ + " cannot be read (" + Why() + ")");
            return std::nullopt;
        }
        constexpr size_t chunk = 1 << 16;
        if (keep && declared_) bytes.reserve(size_t(*declared_));
        uint64_t size = 0;
        // A kept entry starts under the image limit and switches to the capture limit when its
        // first chunk shows a capture. A dropped entry is checked against the larger of the two,
        // because its kind is never looked at.
        uint64_t limit = keep ? limits_.entryBytes : std::max(limits_.entryBytes, limits_.captureBytes);
        std::vector<uint8_t> dropped;
        for (;;) {
            std::vector<uint8_t>& into = keep ? bytes : dropped;
            // The scratch buffer is overwritten from its start each time, so a dropped entry needs
            // only one chunk of memory. A kept entry grows by a chunk per read and is cut back to
            // the bytes actually read.
            size_t had = keep ? into.size() : 0;
            into.resize(had + chunk);
            la_ssize_t n = archive_read_data(r_.a, into.data() + had, chunk);
            if (n < 0) return Refused(path_, name_ + " cannot be read (" + Why() + ")");
            into.resize(had + size_t(n));
            if (n == 0) return std::nullopt;
            if (keep && had == 0 && IsCapture(into)) limit = limits_.captureBytes;
            size += uint64_t(n);
            // total_ counts every entry read so far, kept or dropped, so the whole-archive limit
            // covers all of the walk.
            total_ += uint64_t(n);
            if (size > limit) return Refused(path_, name_ + " expands beyond " + Megabytes(limit));
            if (total_ > limits_.totalBytes)
                return Refused(path_, "the archive expands beyond " + Megabytes(limits_.totalBytes));
        }
    }

    // A single compressed file (no archive around it): its one entry.
    bool Raw() const { return raw_; }

private:
    const char* Why() const {
        const char* why = archive_error_string(r_.a);
        return why ? why : "?";
    }

    ArchiveReader r_;
    std::string path_;
    ArchiveLimits limits_;
    std::string name_;
    std::optional<uint64_t> declared_;
    uint64_t total_ = 0;
    uint32_t count_ = 0;
    bool raw_ = false;
};

// Walks an archive's regular entries; `visit(name, bytes)` returns false to stop.
Outcome Walk(const std::string& path, const ArchiveLimits& limits, bool readAll, const std::string& wanted,
             const ArchiveVisit& visit) {
    // Each entry is handed to Data exactly once, kept or passed over, before the next header is
    // read, as libarchive's sequential reading requires.
    Cursor c;
    if (auto failed = c.Open(path, limits)) return failed;
    for (;;) {
        std::string name;
        bool ended = false;
        if (auto failed = c.Next(name, ended)) return failed;
        if (ended) return std::nullopt;
        // The one entry of a raw file is always wanted, whatever name was asked for.
        const bool wantIt = readAll || c.Raw() || name == wanted;
        std::vector<uint8_t> bytes;
        if (auto failed = c.Data(wantIt, bytes)) return failed;
        // A visit returning false ends the walk as a success, not as an error.
        if (wantIt && !visit(name, bytes)) return std::nullopt;
    }
}

Outcome Convert(const std::string& path, const char* dskType, std::vector<uint8_t>& raw) {
    // This sets libdsk's report functions for the whole process, not only for this open.
    dsk_reportfunc_set(Quiet, QuietEnd);
    DskCloser c;
    dsk_err_t err = dsk_open(&c.drv, path.c_str(), dskType, nullptr);
    if (err != DSK_ERR_OK) {
        c.drv = nullptr;
        return Error(DosError::UnknownMedium, std::string("not a readable ") + dskType + " image (" + dsk_strerror(err) + ")");
    }
    DSK_GEOMETRY g;
    err = dsk_getgeom(c.drv, &g);
    if (err != DSK_ERR_OK) {
        // No PC boot sector libdsk knows (an Atari ST diskette, say): take the
        // geometry from the boot sector's parameters, read with a 512-byte probe.
        dg_stdformat(&g, FMT_720K, nullptr, nullptr);
        std::vector<uint8_t> boot(512);
        if (dsk_pread(c.drv, &g, boot.data(), 0, 0, 1) != DSK_ERR_OK)
            return Error(DosError::UnknownMedium, std::string("no diskette geometry in the ") + dskType + " image");
        uint32_t secsize = boot[11] | (boot[12] << 8), spt = boot[24] | (boot[25] << 8), heads = boot[26] | (boot[27] << 8);
        uint32_t total = boot[19] | (boot[20] << 8);
        if (secsize != 512 || spt == 0 || spt > 63 || heads == 0 || heads > 2 || total == 0)
            return Error(DosError::UnknownMedium, std::string("no diskette geometry in the ") + dskType + " image");
        g.dg_sectors = spt;
        g.dg_heads = heads;
        // Rounds up so that a partial last cylinder is read too: 1440 sectors at 9 per track and 2
        // heads give 80 cylinders, and 1441 give 81.
        g.dg_cylinders = (total + spt * heads - 1) / (spt * heads);
        g.dg_secsize = secsize;
        g.dg_secbase = 1;
    }
    // The product is taken in 64 bits, so a large geometry is compared against MaxEntryBytes
    // instead of wrapping around.
    uint64_t bytes = uint64_t(g.dg_cylinders) * g.dg_heads * g.dg_sectors * g.dg_secsize;
    if (g.dg_secsize == 0 || g.dg_secsize > 8192 || bytes == 0) return Error(DosError::UnknownMedium, "no diskette geometry in the image");
    if (bytes > MaxEntryBytes) return Error(DosError::UnknownMedium, "the image describes more than 64 MB");
    raw.assign(bytes, 0);
    uint8_t* at = raw.data();
    // Sectors are stored cylinder by cylinder, head by head, in sector order, which is the layout
    // of a raw sector image. Sector numbers start at dg_secbase.
    for (dsk_pcyl_t cyl = 0; cyl < g.dg_cylinders; ++cyl)
        for (dsk_phead_t head = 0; head < g.dg_heads; ++head)
            for (dsk_psect_t s = 0; s < g.dg_sectors; ++s, at += g.dg_secsize) {
                err = dsk_pread(c.drv, &g, at, cyl, head, g.dg_secbase + s);
                if (err != DSK_ERR_OK)
                    return Error(DosError::DataError, "sector " + std::to_string(cyl) + "/" + std::to_string(head) + "/" +
                                                          std::to_string(g.dg_secbase + s) + " unreadable (" + dsk_strerror(err) + ")");
            }
    return std::nullopt;
}

int WalkArchive(const std::string& path, const ArchiveLimits& limits, bool readAll, const std::string& wanted,
                const ArchiveVisit& visit, std::string& message) {
    return Report(Walk(path, limits, readAll, wanted, visit), message);
}

}  // namespace

// The opaque handle the entry-by-entry functions pass around; it only wraps a Cursor.
struct ArchiveHandle {
    Cursor cursor;
};

namespace {

// On success the caller owns the handle and must give it to CloseArchive. On failure the handle is
// freed here, nullptr comes back, and code and message say why.
ArchiveHandle* OpenArchive(const std::string& path, const ArchiveLimits& limits, int& code, std::string& message) {
    auto handle = std::make_unique<ArchiveHandle>();
    code = Report(handle->cursor.Open(path, limits), message);
    return code == 0 ? handle.release() : nullptr;
}

int NextEntry(ArchiveHandle* archive, std::string& name, std::string& message) {
    bool ended = false;
    if (int code = Report(archive->cursor.Next(name, ended), message)) return code;
    // -1 marks the end of the archive, 0 a new entry, and any other value is a DOS error code.
    return ended ? -1 : 0;
}

int EntryData(ArchiveHandle* archive, bool keep, std::vector<uint8_t>& bytes, std::string& message) {
    return Report(archive->cursor.Data(keep, bytes), message);
}

void CloseArchive(ArchiveHandle* archive) { delete archive; }

int DskConvert(const std::string& path, const char* dskType, std::vector<uint8_t>& raw, std::string& message) {
    return Report(Convert(path, dskType, raw), message);
}

}  // namespace

}  // namespace media

// The module's one export under an unmangled C name. The version comes first, so the loader can
// refuse a table built against another CodecsVersion.
extern "C" const media::Codecs FloppothekCodecs = {media::CodecsVersion, media::WalkArchive,   media::OpenArchive,
                                                   media::NextEntry,      media::EntryData,     media::CloseArchive,
                                                   media::DskConvert};
