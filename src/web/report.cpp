/*
 * Gathers the report in one pass over the diskettes for the counts and damage, a grouping by
 * program, version and set size for the incomplete sets, and a map by SHA-1 for identical images.
 * The same map is then matched against each DAT file. DAT files are read through a parser that
 * pulls bytes with ReadFile and hands each game to TakeGame; both share a DatRead context. FixDat
 * turns the report's unmatched DAT entries back into DAT XML.
 */
#include "web/report.h"

#include <algorithm>
#include <cstdio>
#include <set>

#include "catalog/datxml.h"
#include "web/html.h"

namespace web {

// Blanks around each side are allowed. " 2 / 3" gives 2 and 3. "0/3" fails because a number must
// be over 0, "4/3" fails because number > total, and "2/3/4" fails on the second '/'.
bool SetPosition(std::string_view text, int& number, int& total) {
    size_t slash = text.find('/');
    if (slash == std::string_view::npos) return false;
    auto parse = [](std::string_view s, int& v) {
        while (!s.empty() && s.front() == ' ') s.remove_prefix(1);
        while (!s.empty() && s.back() == ' ') s.remove_suffix(1);
        // At most three digits keeps v at 999 or below, so it cannot overflow.
        if (s.empty() || s.size() > 3) return false;
        v = 0;
        for (char c : s) {
            if (c < '0' || c > '9') return false;
            v = v * 10 + (c - '0');
        }
        return v > 0;
    };
    return parse(text.substr(0, slash), number) && parse(text.substr(slash + 1), total) && number <= total;
}

// "1994-05-01 12:00" gives "1994"; a date that is empty or does not begin with four digits gives
// "".
std::string YearOf(const std::string& modified) {
    if (modified.size() < 4) return "";
    for (int i = 0; i < 4; ++i)
        if (modified[i] < '0' || modified[i] > '9') return "";
    return modified.substr(0, 4);
}

namespace {

struct DatRead {
    std::FILE* file;
    std::vector<DatEntry>* entries;
};

// Returns the bytes read, 0 at the end of the file, or -1 when the read failed.
long ReadFile(void* context, char* buffer, size_t size) {
    auto* r = static_cast<DatRead*>(context);
    size_t n = std::fread(buffer, 1, size, r->file);
    return n == 0 && std::ferror(r->file) ? -1 : static_cast<long>(n);
}

// Adds one DatEntry per rom of the game, so a game's roms lie next to each other, which FixDat
// relies on. The SHA-1 is lower-cased before it is looked up in bySha1.
void TakeGame(void* context, catalog::DatXmlGame& game) {
    auto* r = static_cast<DatRead*>(context);
    for (const catalog::DatXmlRom& rom : game.roms) {
        DatEntry e{game.name, rom.name, rom.sha1, rom.crc, rom.size, {}};
        std::transform(e.sha1.begin(), e.sha1.end(), e.sha1.begin(), [](unsigned char c) { return std::tolower(c); });
        r->entries->push_back(std::move(e));
    }
}

}  // namespace

// out is cleared first. Without DATs the report is complete after the duplicates and no DAT reader
// is loaded.
std::string MakeReport(const Catalogue& catalogue, const std::vector<std::string>& dats, Report& out) {
    out = Report{};
    const std::vector<Diskette>& disks = catalogue.Disks();

    // The newest file of each diskette the store knows gives its year.
    std::vector<std::string> newest(disks.size());
    FileReader files(catalogue);
    // Dates compare as text, which orders "YYYY-MM-DD" forms correctly. A diskette with no stored
    // file keeps "" and is counted under year "-".
    files.ForEachStoredFile([&](const catalog::StoredFile& f) {
        if (f.modified > newest[f.record]) newest[f.record] = f.modified;
        return true;
    });

    std::map<std::string, size_t> box, category, status, format, machine, year;
    // Keys as shown: trailing blanks of a field ("720 ") are no part of the value.
    auto orUnknown = [](std::string s) {
        while (!s.empty() && s.back() == ' ') s.pop_back();
        return s.empty() ? std::string("-") : s;
    };
    for (const Diskette& d : disks) {
        ++box[orUnknown(Text(d.disk.Box.View()))];
        ++category[orUnknown(Text(d.disk.Category.View()))];
        ++status[orUnknown(Text(d.disk.Status.View()))];
        ++format[orUnknown(Text(d.disk.Format.View()))];
        ++machine[orUnknown(d.extra.system)];
        ++year[orUnknown(YearOf(newest[d.record]))];
        if (d.extra.unreadable || d.extra.damagedFiles) out.damaged.push_back(d.record);
    }
    out.counts = {{"box", box},         {"category", category}, {"status", status},
                  {"format", format},   {"machine", machine},   {"year", year}};

    // Sets: the diskettes of one program and version that say "k/N".
    std::map<std::tuple<std::string, std::string, int>, std::pair<std::set<int>, std::vector<uint32_t>>> sets;
    for (const Diskette& d : disks) {
        int k, n;
        // Diskettes without a valid position, or with a set size below 2, are in no set.
        if (!SetPosition(d.disk.DiskOfSet.View(), k, n) || n < 2) continue;
        auto& s = sets[{Text(d.disk.ProgramName.View()), Text(d.disk.Version.View()), n}];
        s.first.insert(k);
        s.second.push_back(d.record);
    }
    // A set of 3 holding 1 and 3 gets missing {2}; complete sets are dropped. A number carried
    // twice counts once, because it goes into a set.
    for (const auto& [key, s] : sets) {
        IncompleteSet set{std::get<0>(key), std::get<1>(key), std::get<2>(key), {}, s.second};
        for (int k = 1; k <= set.total; ++k)
            if (!s.first.count(k)) set.missing.push_back(k);
        if (!set.missing.empty()) out.incomplete.push_back(std::move(set));
    }

    // Identical images, and the images by SHA-1 for the DATs.
    std::map<std::string, std::vector<uint32_t>> bySha1;
    // Only diskettes with details and a known SHA-1 take part.
    for (const Diskette& d : disks)
        if (d.details && !d.details->sha1.empty()) bySha1[d.details->sha1].push_back(d.record);
    // The map orders the duplicates by SHA-1; only hashes shared by two or more records are
    // listed.
    for (const auto& [sha1, records] : bySha1)
        if (records.size() > 1) out.duplicates.emplace_back(sha1, records);

    if (dats.empty()) return "";
    std::string error;
    const catalog::DatXml* reader = catalog::LoadDatXml(error);
    if (reader == nullptr) return error;
    for (const std::string& path : dats) {
        DatReport dat{path, {}};
        std::FILE* f = std::fopen(path.c_str(), "rb");
        // Any DAT that cannot be opened or parsed ends the report with a message; the DATs read
        // before it stay in out.
        if (f == nullptr) return "cannot read " + path;
        DatRead context{f, &dat.entries};
        bool ok = reader->read(ReadFile, TakeGame, &context, error);
        std::fclose(f);
        if (!ok) return path + ": " + error;
        for (DatEntry& e : dat.entries)
            if (auto it = bySha1.find(e.sha1); !e.sha1.empty() && it != bySha1.end()) e.found = it->second;
        out.dats.push_back(std::move(dat));
    }
    return "";
}

// Only the roms with an empty found list are written. A game whose roms were all found is left
// out, and size, crc and sha1 are written only when present.
std::string FixDat(const Report& report) {
    std::string x = "<?xml version=\"1.0\" encoding=\"UTF-8\"?>\n<datafile>\n\t<header>\n\t\t<name>missing</name>\n"
                    "\t\t<description>Entries the catalogue lacks</description>\n\t</header>\n";
    for (const DatReport& dat : report.dats) {
        for (size_t i = 0; i < dat.entries.size();) {
            // The missing roms of one game, together.
            size_t j = i;
            std::string roms;
            // Groups consecutive entries with the same game name; entries of one game that are
            // split apart would become two game elements.
            for (; j < dat.entries.size() && dat.entries[j].game == dat.entries[i].game; ++j) {
                const DatEntry& e = dat.entries[j];
                if (!e.found.empty()) continue;
                roms += "\t\t<rom name=\"" + Escape(e.rom) + "\"";
                if (!e.size.empty()) roms += " size=\"" + Escape(e.size) + "\"";
                if (!e.crc.empty()) roms += " crc=\"" + Escape(e.crc) + "\"";
                if (!e.sha1.empty()) roms += " sha1=\"" + Escape(e.sha1) + "\"";
                roms += "/>\n";
            }
            if (!roms.empty())
                x += "\t<game name=\"" + Escape(dat.entries[i].game) + "\">\n\t\t<description>" +
                     Escape(dat.entries[i].game) + "</description>\n" + roms + "\t</game>\n";
            i = j;
        }
    }
    return x + "</datafile>\n";
}

}  // namespace web
