/*
 * Builds the static catalogue site in an output folder through OutTree, which skips files whose
 * bytes are already there and notes every path it was given. Publish first writes the fixed pages
 * and one page per box, then one page and one label picture per diskette. While doing so it
 * collects every non-directory file into IndexRow rows and builds disks.js. The rows are then
 * sorted three ways and cut into chunk scripts listed by the manifest. Stale files are swept only
 * after all of this succeeds.
 */
#include "web/publish.h"

#include <algorithm>
#include <cstdio>
#include <filesystem>
#include <set>

#include "platform/fileio.h"

namespace web {

namespace fs = std::filesystem;

// Only ASCII a-z are raised, the same as the script's upper(); any byte from 0x80 up passes
// unchanged, so UTF-8 names stay intact. "readme.txt" gives "README.TXT".
std::string UpperKey(std::string_view s) {
    std::string out(s);
    for (char& c : out)
        if (c >= 'a' && c <= 'z') c = static_cast<char>(c - 'a' + 'A');
    return out;
}

// Works on the already upper-cased name. "README.TXT" gives "TXT", and a name of three or fewer
// characters such as "AB" is returned whole, just as ext3() in the script does.
std::string ExtensionKey(std::string_view name) {
    // The last three characters (code points, as the script counts them).
    size_t at = name.size();
    // Each pass steps back over UTF-8 continuation bytes (10xxxxxx) to the lead byte, so a
    // multi-byte character counts once; the at > 0 guard stops at the start of short names.
    for (int n = 0; n < 3 && at > 0; ++n) {
        --at;
        while (at > 0 && (static_cast<unsigned char>(name[at]) & 0xC0) == 0x80) --at;
    }
    return std::string(name.substr(at));
}

namespace {

// The output folder: a file is written only when its contents differ from
// what is there (through a temporary and a rename, never through a link),
// and every file written or kept is noted, so the rest can be removed.
class OutTree {
public:
    // stats is held by reference, so it must outlive the tree; Put and RemoveStale add their
    // counts to it.
    OutTree(fs::path root, PublishStats& stats) : root_(std::move(root)), stats_(stats) {}

    // Returns "" on success or a message naming the file. rel is noted before the comparison so an
    // unchanged file also survives RemoveStale.
    std::string Put(const std::string& rel, const std::string& content) {
        kept_.insert(rel);
        fs::path path = root_ / rel;
        if (Same(path, content)) {
            ++stats_.unchanged;
            return "";
        }
        std::error_code ec;
        // The error is ignored here; a missing folder shows up as the CreateNew failure below.
        fs::create_directories(path.parent_path(), ec);
        fs::path part = path;
        part += ".part";
        platform::HostFile out;
        // Any leftover temporary is removed before it is created anew; failure of either step is
        // reported with the .part path.
        if (platform::RemoveFile(part.string()) != 0 || out.CreateNew(part.string()) != 0)
            return "cannot write " + part.string();
        // Empty content skips WriteAt and leaves an empty file.
        bool ok = content.empty() || out.WriteAt(0, content.data(), content.size()) == 0;
        out.Close();
        // The rename replaces the target in one step, so the old file stays whole until then; on
        // failure the temporary is deleted.
        if (!ok || platform::RenameFile(part.string(), path.string()) != 0) {
            platform::RemoveFile(part.string());
            return "cannot write " + path.string();
        }
        ++stats_.written;
        return "";
    }

    // Removes the files of the folder's own subfolders that this run did not write.
    void RemoveStale(std::initializer_list<const char*> folders) {
        for (const char* folder : folders) {
            std::error_code ec;
            for (const fs::directory_entry& e : fs::directory_iterator(root_ / folder, ec)) {
                // Built with '/' exactly as Put's keys are ("box/..."), so that the lookup in
                // kept_ matches.
                std::string rel = std::string(folder) + "/" + e.path().filename().string();
                if (!kept_.count(rel) && e.is_regular_file(ec) && fs::remove(e.path(), ec)) ++stats_.removed;
            }
        }
    }

private:
    // symlink_status makes a link at the path count as different, so the file is replaced by the
    // rename instead of being written through. Size is checked before any byte is read.
    static bool Same(const fs::path& path, const std::string& content) {
        std::error_code ec;
        if (!fs::is_regular_file(fs::symlink_status(path, ec)) || fs::file_size(path, ec) != content.size()) return false;
        std::FILE* f = std::fopen(path.c_str(), "rb");
        if (f == nullptr) return false;
        std::string old(content.size(), '\0');
        bool same = std::fread(old.data(), 1, old.size(), f) == old.size() && old == content;
        std::fclose(f);
        return same;
    }

    fs::path root_;
    PublishStats& stats_;
    std::set<std::string> kept_;
};

// One file of the search index.
struct IndexRow {
    uint32_t record;
    uint64_t size;
    bool sized;
    std::string path, date, name;   // name: UpperKey of the last part of the path
};

// Emits [path, size|null, date, record+1]. record+1 matches the keys of disks.js, which the script
// reads as r[3].
void AppendRow(std::string& out, const IndexRow& r) {
    out += '[';
    out += JsString(r.path);
    out += ',';
    out += r.sized ? std::to_string(r.size) : "null";
    out += ',';
    out += JsString(r.date);
    out += ',';
    out += std::to_string(r.record + 1);
    out += ']';
}

// Writes the rows in the order given as chunks "search/<kind>-<i>.js" and
// returns the manifest's list of [first key, bytes].
std::string WriteChunks(OutTree& out, const char* kind, const std::vector<IndexRow>& rows,
                        const std::vector<uint32_t>& order, std::string (*key)(const IndexRow&), std::string& error) {
    // Returns the manifest list. A chunk ends at ChunkRows rows or once its body reaches 128 KiB;
    // the size is checked before each row, so one row may pass the limit. The first key of each
    // chunk drives the script's binary search, and the byte count feeds its 5 MB budget. The loop
    // stops after the first write error, which is left in error.
    std::string list = "[";
    for (size_t i = 0, chunk = 0; i < order.size() && error.empty(); ++chunk) {
        std::string body = "floppoChunk(\"" + std::string(kind) + "\"," + std::to_string(chunk) + ",[";
        std::string first = key(rows[order[i]]);
        size_t start = i;
        // A fresh body is far below the limit, so every chunk takes at least one row. For example,
        // 4500 short rows give n-0 and n-1 with 2000 rows each and n-2 with 500.
        for (; i < order.size() && i - start < ChunkRows && body.size() < (128u << 10); ++i) {
            if (i > start) body += ",\n";
            AppendRow(body, rows[order[i]]);
        }
        body += "]);\n";
        if (chunk) list += ',';
        list += "[" + JsString(first) + "," + std::to_string(body.size()) + "]";
        error = out.Put("search/" + std::string(kind) + "-" + std::to_string(chunk) + ".js", body);
    }
    return list + "]";
}

// These keys must equal the script's keyOf for the same kinds, or its prefix search would skip
// rows.
std::string NameKey(const IndexRow& r) { return r.name; }
// "README.TXT" gives "TXT\tREADME.TXT". The tab sorts below printable characters, so one
// extension's names sort together, and the script's prefix "TXT\t" matches exactly that extension.
std::string ExtKey(const IndexRow& r) { return ExtensionKey(r.name) + "\t" + r.name; }
std::string PathKey(const IndexRow& r) { return UpperKey(r.path); }

}  // namespace

// Resets stats and always publishes with live off. Each write goes through put, so later writes
// are skipped after the first error, and RemoveStale is reached only when every file was written.
std::string Publish(const std::string& dataDir, const std::string& outDir, const SiteOptions& options,
                    PublishStats& stats) {
    stats = PublishStats{};
    Catalogue catalogue;
    if (std::string e = catalogue.Open(dataDir); !e.empty()) return e;
    std::error_code ec;
    fs::create_directories(outDir, ec);
    if (ec) return "cannot make the folder " + outDir + ": " + ec.message();
    OutTree out(outDir, stats);
    SiteOptions o = options;
    o.live = false;

    Report report;
    if (std::string e = MakeReport(catalogue, {}, report); !e.empty()) return e;
    std::string e;
    // Keeps only the first error; any put after it does nothing.
    auto put = [&](const std::string& rel, const std::string& content) {
        if (e.empty()) e = out.Put(rel, content);
    };
    put("index.html", IndexPage(catalogue, report, o));
    put("search.html", SearchPage(o));
    put("search.js", SearchScript);
    put("style.css", StyleSheet);
    for (const std::string& box : BoxesOf(catalogue))
        put("box/" + BoxId(Text(box)) + ".html", BoxPage(catalogue, box, o));

    std::string address = Text(catalogue.Address());
    FileReader reader(catalogue);
    std::vector<IndexRow> rows;
    std::string disks = "floppoDisks({";
    for (const Diskette& d : catalogue.Disks()) {
        if (!e.empty()) break;
        std::vector<FileView> files = reader.FilesOf(d.record);
        put(DiskPage(d.record), DiskettePage(d, files, o));
        put(LabelPicture(d.record), LabelSvg(d.disk, address));
        for (FileView& f : files) {
            // 0x10 is the DOS directory attribute; folders get no index row.
            if (f.file.attr & 0x10) continue;
            // path and date are moved out only after DiskettePage has used files.
            IndexRow r{d.record, f.file.size, f.stored, std::move(f.file.path), std::move(f.file.modified), {}};
            r.name = UpperKey(BaseName(r.path));
            rows.push_back(std::move(r));
        }
        // A separator goes before every entry except record 0's.
        if (d.record) disks += ",\n";
        // Key record+1 maps to [box, number, program], read by the script as d[0], d[1] and d[2].
        disks += "\"" + std::to_string(d.record + 1) + "\":[" + JsString(Text(d.disk.Box.View())) + "," +
                 JsString(Text(d.disk.NumberInBox.View())) + "," + JsString(Text(d.disk.ProgramName.View())) + "]";
    }
    if (!e.empty()) return e;
    stats.diskettes = catalogue.Disks().size();
    stats.files = rows.size();
    put("search/disks.js", disks + "});\n");

    // Three orders of the same rows: by name, by extension and name, by path.
    std::vector<uint32_t> order(rows.size());
    for (uint32_t i = 0; i < order.size(); ++i) order[i] = i;
    std::string manifest = "floppoManifest({\"files\":" + std::to_string(rows.size());
    struct Kind { const char* name; std::string (*key)(const IndexRow&); };
    for (Kind k : {Kind{"n", NameKey}, Kind{"e", ExtKey}, Kind{"p", PathKey}}) {
        // Keys are computed once per kind instead of in every comparison.
        std::vector<std::string> keys(rows.size());
        for (size_t i = 0; i < rows.size(); ++i) keys[i] = k.key(rows[i]);
        std::stable_sort(order.begin(), order.end(), [&](uint32_t a, uint32_t b) { return keys[a] < keys[b]; });
        // The manifest reads {"files":N,"n":[...],"e":[...],"p":[...]}, each list of the form
        // [first key, bytes].
        manifest += ",\"" + std::string(k.name) + "\":" + WriteChunks(out, k.name, rows, order, k.key, e);
        if (!e.empty()) return e;
    }
    // The manifest is written after all chunks, so it never lists a chunk that was not written.
    put("search/manifest.js", manifest + "});\n");
    if (!e.empty()) return e;
    out.RemoveStale({"box", "disk", "label", "search"});
    return "";
}

}  // namespace web
