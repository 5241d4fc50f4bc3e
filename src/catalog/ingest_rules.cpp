/*
 * Derives a diskette's identity and remarks from its names and its description file.
 * IdentityFromName turns a ParseImageName result into a DiskIdentity. IdentityFromDat does the
 * same for a DAT game name and borrows the disk part from the rom name when the game name lacks
 * one. BetterNamed ranks two names of one image. RemarksFromDescription takes two cleaned lines
 * from a description file's bytes.
 */
#include "catalog/ingest_rules.h"

#include "catalog/naming.h"
#include "catalog/scan.h"

namespace catalog {

namespace {

std::string_view TrimBlanks(std::string_view s) {
    while (!s.empty() && s.front() == ' ') s.remove_prefix(1);
    while (!s.empty() && s.back() == ' ') s.remove_suffix(1);
    return s;
}

// One line made fit for a remark: tabs become blanks, other control
// characters go, blanks at both ends are trimmed.
std::string CleanLine(std::string_view line) {
    std::string out;
    for (char c : line) {
        unsigned char u = static_cast<unsigned char>(c);
        if (c == '\t')
            out += ' ';
        else if (u >= 0x20 && u != 0x7F)
            out += c;
    }
    // Trimming comes after the cleaning, so a tab at either end, now a blank, is trimmed too.
    return std::string(TrimBlanks(out));
}

// DESCRIPT.ION: `NAME.EXT description` or `"LONG NAME" description`.
std::string_view DropDescribedName(std::string_view line) {
    size_t end;
    if (!line.empty() && line.front() == '"') {
        end = line.find('"', 1);
        // A quote that never closes keeps the line whole, quote included.
        if (end == std::string_view::npos) return line;
        // The closing quote stays with the name: `"A B" text` is cut after the second quote, and
        // trimming leaves "text".
        ++end;
    } else {
        end = line.find(' ');
        // A line with no blank is taken as a bare name with nothing after it and is kept whole.
        if (end == std::string_view::npos) return line;
    }
    return TrimBlanks(line.substr(end));
}

}  // namespace

DiskIdentity IdentityFromName(std::string_view name, bool withExtension) {
    ImageName parsed = ParseImageName(name, withExtension);
    DiskIdentity id;
    // Upper-cased as the data form does its program name: a to z only.
    id.program = UpcaseLetters(parsed.title);
    id.version = parsed.version;
    // A diskIndex of 0 means the name had no disk part, so the identity keeps its defaults of 1 of
    // 1 and is no named set.
    if (parsed.diskIndex > 0) {
        id.namedSet = true;
        id.diskIndex = parsed.diskIndex;
        id.diskCount = parsed.diskCount;
        id.setKey = parsed.setKey;
    }
    id.remark1 = parsed.info;
    id.remark2 = parsed.flags;
    // With no parenthesised parts, the flags move up, so remark1 is always filled before remark2.
    if (id.remark1.empty()) std::swap(id.remark1, id.remark2);
    return id;
}

DiskIdentity IdentityFromDat(const DatMatch& match) {
    DiskIdentity id = IdentityFromName(match.game, false);
    if (!id.namedSet && !match.rom.empty()) {
        DiskIdentity rom = IdentityFromName(match.rom, true);
        if (rom.namedSet) {
            id.namedSet = true;
            id.diskIndex = rom.diskIndex;
            id.diskCount = rom.diskCount;
            // Prefixing the game name keeps disks of different games whose rom names look alike
            // out of one set.
            id.setKey = match.game + "\n" + rom.setKey;
        }
    }
    return id;
}

bool BetterNamed(std::string_view a, std::string_view b) {
    auto conventional = [](std::string_view name) {
        ImageName parsed = ParseImageName(name, true);
        return parsed.diskIndex > 0 || !parsed.info.empty();
    };
    const bool ca = conventional(a), cb = conventional(b);
    if (ca != cb) return ca;
    // When both names are conventional or neither is, the strictly shorter name wins. Equal
    // lengths give false, so b is kept.
    return a.size() < b.size();
}

std::pair<std::string, std::string> RemarksFromDescription(std::string_view fileName,
                                                           std::string_view bytes) {
    const bool describesFiles = fileName == "DESCRIPT.ION";
    size_t eof = bytes.find('\x1A');
    if (eof != std::string_view::npos) bytes = bytes.substr(0, eof);
    std::string lines[2];
    int found = 0;
    size_t pos = 0;
    while (found < 2 && pos < bytes.size()) {
        size_t end = bytes.find_first_of("\r\n", pos);
        if (end == std::string_view::npos) end = bytes.size();
        std::string line = CleanLine(bytes.substr(pos, end - pos));
        if (describesFiles) line = std::string(DropDescribedName(line));
        if (!line.empty()) lines[found++] = std::move(line);
        // A "\r\n" pair ends the line at the "\r". The "\n" then opens an empty line, which the
        // emptiness check above drops.
        pos = end + 1;
    }
    return {lines[0], lines[1]};
}

}  // namespace catalog
