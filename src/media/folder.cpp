// A host folder seen as a diskette (see folder.h).
#include "media/folder.h"

#include <algorithm>
#include <cstdint>
#include <set>
#include <unordered_map>
#include <ctime>

#include "platform/doscodes.h"
#include "platform/hostsource.h"
#include "platform/system.h"

namespace {

// Upper case of code page 437 as DOS stores names: accented small letters
// without a capital form of their own lose the accent.
constexpr unsigned char UpperHigh[0x20] = {
    // 0x80 .. 0x9F
    0x80, 0x9A, 0x90, 'A', 0x8E, 'A', 0x8F, 0x80, 'E', 'E', 'E', 'I', 'I', 'I', 0x8E, 0x8F,
    0x90, 0x92, 0x92, 'O', 0x99, 'O', 'U', 'U', 'Y', 0x99, 0x9A, 0x9B, 0x9C, 0x9D, 0x9E, 0x9F,
};

unsigned char Upper(unsigned char c) {
    if (c >= 'a' && c <= 'z') return static_cast<unsigned char>(c - 'a' + 'A');
    if (c >= 0x80 && c < 0xA0) return UpperHigh[c - 0x80];
    if (c >= 0xA0 && c <= 0xA3) return "AIOU"[c - 0xA0];   // á í ó ú
    if (c == 0xA4) return 0xA5;                           // ñ
    return c;
}

bool AllowedInShortName(unsigned char c) {
    if (c < 0x20 || c == 0x7F) return false;
    for (char bad : std::string_view("\"*+,./:;<=>?[\\]| ")) {
        if (c == static_cast<unsigned char>(bad)) return false;
    }
    return true;
}

// Upper-cases a name part; false when a character had to be dropped or replaced.
bool CleanPart(std::string& part) {
    bool exact = true;
    std::string out;
    for (unsigned char c : part) {
        if (c == ' ' || c == '.') { exact = false; continue; }
        if (!AllowedInShortName(c)) { out += '_'; exact = false; continue; }
        out += static_cast<char>(Upper(c));
    }
    part = out;
    return exact;
}

using HostEntry = FolderEntry;

// A modification time as a directory entry stores it (local time; 0 before 1980).
void SetDosTime(FatEntry& e, time_t when) {
    struct tm t;
    if (localtime_r(&when, &t) == nullptr || t.tm_year < 80 || t.tm_year > 207) return;
    e.date = static_cast<uint16_t>(((t.tm_year - 80) << 9) | ((t.tm_mon + 1) << 5) | t.tm_mday);
    e.time = static_cast<uint16_t>((t.tm_hour << 11) | (t.tm_min << 5) | (t.tm_sec / 2));
}


// Reads a host directory: its entries sorted by host name with their 8.3 names.
int ReadFolder(const std::string& path, std::vector<HostEntry>& out) {
    std::vector<HostDirEntry> listed;
    if (int err = ReadHostDirectory(path, listed)) return err;
    for (HostDirEntry& d : listed) {
        HostEntry h;
        h.hostName = std::move(d.name);
        if (d.kind == HostKind::Directory) {
            h.entry.attr = faDirectory;
        } else if (d.kind == HostKind::Regular) {
            h.entry.attr = faArchive;
            h.entry.size = d.size > UINT32_MAX ? UINT32_MAX : static_cast<uint32_t>(d.size);
        } else {
            continue;   // devices, pipes and sockets have no place on a diskette
        }
        if (h.hostName[0] == '.') h.entry.attr |= faHidden;
        SetDosTime(h.entry, static_cast<time_t>(d.modified));
        out.push_back(std::move(h));
    }
    std::sort(out.begin(), out.end(), [](const HostEntry& a, const HostEntry& b) { return a.hostName < b.hostName; });
    std::vector<std::string> names;
    for (const HostEntry& h : out) names.push_back(h.hostName);
    std::vector<std::string> shortNames = FolderShortNames(names);
    for (size_t i = 0; i < out.size(); ++i) out[i].entry.name = shortNames[i];
    return 0;
}

}  // namespace

int FolderListHost(const std::string& path, std::vector<FolderEntry>& out) { return ReadFolder(path, out); }

std::vector<std::string> FolderShortNames(const std::vector<std::string>& hostNames) {
    struct Candidate {
        std::string base, ext;
        bool exact;
    };
    std::vector<Candidate> cands;
    for (const std::string& host : hostNames) {
        std::string name = Utf8ToCp437(host);
        bool exact = true;
        size_t lead = name.find_first_not_of('.');
        if (lead != 0) exact = false;
        name = lead == std::string::npos ? "" : name.substr(lead);
        size_t dot = name.rfind('.');
        Candidate c;
        c.base = name.substr(0, dot);
        c.ext = dot == std::string::npos ? "" : name.substr(dot + 1);
        exact &= name.find('?') == std::string::npos;   // a character without a code page 437 form
        exact &= CleanPart(c.base);
        exact &= CleanPart(c.ext);
        if (c.base.size() > 8 || c.ext.size() > 3 || c.base.empty()) exact = false;
        if (c.base.empty()) c.base = "_";
        if (c.ext.size() > 3) c.ext.resize(3);
        c.exact = exact;
        cands.push_back(c);
    }
    auto join = [](const std::string& base, const std::string& ext) { return ext.empty() ? base : base + "." + ext; };
    std::vector<std::string> result(cands.size());
    std::set<std::string> used;
    // Names that fit keep their letters first, so an alias never takes a real name.
    for (size_t i = 0; i < cands.size(); ++i) {
        std::string n = join(cands[i].base, cands[i].ext);
        if (cands[i].exact && used.insert(n).second) result[i] = n;
    }
    // Each alias search resumes where the last one for the same 8.3 stem
    // stopped: every number below it is taken (the set only grows), so the
    // aliases are the same as counting from 1 each time, without the
    // quadratic cost of thousands of names sharing a stem.
    std::unordered_map<std::string, uint32_t> nextNumber;
    for (size_t i = 0; i < cands.size(); ++i) {
        if (!result[i].empty()) continue;
        uint32_t& next = nextNumber[cands[i].base.substr(0, 8) + "." + cands[i].ext];
        for (uint32_t n = next + 1;; ++n) {
            std::string tail = "~" + std::to_string(n);
            std::string alias = join(cands[i].base.substr(0, 8 - tail.size()) + tail, cands[i].ext);
            if (used.insert(alias).second) {
                result[i] = alias;
                next = n;
                break;
            }
        }
    }
    return result;
}

int FolderListDirectory(const std::string& folder, const std::string& subdir, std::vector<FatEntry>& out) {
    std::vector<HostEntry> root;
    if (ReadFolder(folder, root) != 0) return DosError::DriveNotReady;
    if (subdir.empty()) {
        for (HostEntry& h : root) out.push_back(std::move(h.entry));
        return 0;
    }
    std::string want;
    for (unsigned char c : subdir) want += static_cast<char>(Upper(c));
    for (const HostEntry& h : root) {
        if (h.entry.name != want) continue;
        if (!(h.entry.attr & faDirectory)) return DosError::PathNotFound;
        std::vector<HostEntry> sub;
        if (int err = ReadFolder(folder + "/" + h.hostName, sub)) return err;
        out.push_back(FatEntry{".", faDirectory, 0, 0});
        out.push_back(FatEntry{"..", faDirectory, 0, 0});
        for (HostEntry& s : sub) out.push_back(std::move(s.entry));
        return 0;
    }
    return DosError::PathNotFound;
}
