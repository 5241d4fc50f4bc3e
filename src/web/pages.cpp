/*
 * Builds the catalogue's HTML pages, the label as SVG and the label's printer byte stream from
 * Catalogue records. The records' fields are stored in CP437 and go through Text before Escape.
 * The live flag in SiteOptions decides whether pages link to the server-only PDF and download
 * routes, and tells the search script which mode it runs in. Without it, the same pages work as a
 * published folder. Pages one folder down use a "../" root for their links. BoxesOf gives the box
 * order that both the index and the server's box lookup follow.
 */
#include "web/pages.h"

#include <algorithm>
#include <cstdio>
#include <map>

#include "web/report.h"

namespace web {

namespace {

std::string Num(uint64_t v) { return std::to_string(v); }

// Eight upper-case hex digits, zero-filled: 0x1A2B gives "00001A2B".
std::string Hex8(uint32_t v) {
    char buf[12];
    std::snprintf(buf, sizeof buf, "%08X", v);
    return buf;
}

// The card of a diskette on its box's page, written like its label.
std::string Card(const Diskette& d, std::string_view root) {
    // Every field goes through Text and then Escape. root lets the link work from box pages one
    // folder down.
    const DiskRecord& r = d.disk;
    std::string h = "<li><a class=\"card\" href=\"" + std::string(root) + DiskPage(d.record) + "\"><b>" +
                    Escape(Text(r.ProgramName.View())) + "</b>";
    h += Escape(Text(r.Remark1.View())) + "<br>V. " + Escape(Text(r.Version.View())) + " · " +
         Escape(Text(r.Format.View())) + " · " + Escape(Text(r.Label.View())) + "<br>" +
         Escape(Text(r.DiskOfSet.View())) + " · " + Escape(Text(r.Box.View())) + "/" +
         Escape(Text(r.NumberInBox.View())) + "</a></li>\n";
    return h;
}

// One table of keys and counts, with keys in the map's string order. With boxLinks, a key of "-"
// links to the page of the box with an empty name.
std::string CountTable(Lang lang, std::string_view heading, const std::map<std::string, size_t>& counts,
                       bool boxLinks) {
    std::string h = "<section><h2>" + std::string(T(lang, heading)) + "</h2><table>\n";
    for (const auto& [key, n] : counts) {
        std::string k = Escape(key);
        if (boxLinks) k = "<a href=\"box/" + BoxId(key == "-" ? "" : key) + ".html\">" + k + "</a>";
        h += "<tr><td>" + k + "</td><td class=\"n\">" + Num(n) + "</td></tr>\n";
    }
    return h + "</table></section>\n";
}

// Only up to nine digits count as a number, so v fits in a long. An empty string, a sign or a
// blank makes the text non-numeric.
bool Numeric(std::string_view s, long& v) {
    if (s.empty() || s.size() > 9) return false;
    v = 0;
    for (char c : s) {
        if (c < '0' || c > '9') return false;
        v = v * 10 + (c - '0');
    }
    return true;
}

}  // namespace

// Diskette paths use backslashes, so "GAMES\DOOM.EXE" gives "DOOM.EXE". A path without a backslash
// is returned whole.
std::string_view BaseName(std::string_view path) {
    size_t slash = path.rfind('\\');
    return slash == std::string_view::npos ? path : path.substr(slash + 1);
}

std::vector<std::string> BoxesOf(const Catalogue& catalogue) {
    std::vector<std::string> boxes;
    for (const Diskette& d : catalogue.Disks()) boxes.push_back(d.disk.Box.Str());
    // Numeric names come first, ordered by value and then, for equal values, by string; the rest
    // follow in string order. {"10","2","A","02"} sorts to 02, 2, 10, A.
    auto less = [](const std::string& a, const std::string& b) {
        long x, y;
        bool na = Numeric(a, x), nb = Numeric(b, y);
        if (na != nb) return na;
        if (na) return x != y ? x < y : a < b;
        return a < b;
    };
    std::sort(boxes.begin(), boxes.end(), less);
    // Equal names sit next to each other after sorting, so unique removes every duplicate.
    boxes.erase(std::unique(boxes.begin(), boxes.end()), boxes.end());
    return boxes;
}

std::string IndexPage(const Catalogue& catalogue, const Report& report, const SiteOptions& o) {
    std::string h = PageStart(o.lang, o.title, "", "");
    h += "<h1>" + Escape(o.title) + "</h1>\n<p>" + Num(catalogue.Disks().size()) + " " +
         std::string(T(o.lang, "Diskettes")) + "</p>\n";
    h += "<h2>" + std::string(T(o.lang, "Boxes")) + "</h2>\n<p class=\"boxes\">";
    std::map<std::string, size_t> perBox;
    // Counted by the raw stored name, the same key BoxesOf returns, so the lookups below match.
    for (const Diskette& d : catalogue.Disks()) ++perBox[d.disk.Box.Str()];
    for (const std::string& box : BoxesOf(catalogue))
        h += "<a href=\"box/" + BoxId(Text(box)) + ".html\">" + (box.empty() ? "-" : Escape(Text(box))) + "</a> (" +
             Num(perBox[box]) + ") ";
    h += "</p>\n<div class=\"counts\">\n";
    static const char* const Headings[] = {"Box", "Category", "Status", "Format", "Machine", "Year of the newest file"};
    // Group 0, whose heading is Box, is skipped because the boxes are listed above. The other
    // groups take their titles from Headings by position, and groups past its six entries are not
    // shown.
    for (size_t i = 0; i < report.counts.size() && i < std::size(Headings); ++i)
        if (i > 0) h += CountTable(o.lang, Headings[i], report.counts[i].second, false);
    h += "</div>\n";
    return h + PageEnd();
}

std::string BoxPage(const Catalogue& catalogue, std::string_view box, const SiteOptions& o) {
    std::string title = std::string(T(o.lang, "Box")) + " " + Text(box);
    std::string h = PageStart(o.lang, o.title, title, "../");
    h += "<h1>" + Escape(title) + "</h1>\n";
    // The PDF route exists only on the server, so the link appears only when live is set.
    if (o.live)
        h += "<p><a href=\"../pdf/box/" + BoxId(Text(box)) + ".pdf\">" + std::string(T(o.lang, "Box listing as PDF")) +
             "</a></p>\n";
    h += "<ul class=\"cards\">\n";
    std::vector<const Diskette*> disks;
    for (const Diskette& d : catalogue.Disks())
        if (d.disk.Box == box) disks.push_back(&d);
    // Numeric numbers, ordered by value, come before the rest. Non-numeric ones keep catalogue
    // order, which stable_sort preserves.
    std::stable_sort(disks.begin(), disks.end(), [](const Diskette* a, const Diskette* b) {
        long x, y;
        bool na = Numeric(a->disk.NumberInBox.View(), x), nb = Numeric(b->disk.NumberInBox.View(), y);
        if (na && nb) return x < y;
        return na && !nb;
    });
    for (const Diskette* d : disks) h += Card(*d, "../");
    return h + "</ul>\n" + PageEnd();
}

std::string DownloadLink(uint32_t record, uint32_t seq, std::string_view name) {
    // Shown record numbers start at 1. Bytes other than letters, digits, '.', '-' and '_' are
    // percent-encoded: record 0, seq 5, "READ ME.TXT" gives file/1/5/READ%20ME.TXT.
    std::string link = "file/" + Num(record + 1) + "/" + Num(seq) + "/";
    for (unsigned char c : name) {
        if ((c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9') || c == '.' || c == '-' ||
            c == '_') {
            link += static_cast<char>(c);
        } else {
            char buf[4];
            std::snprintf(buf, sizeof buf, "%%%02X", c);
            link += buf;
        }
    }
    return link;
}

std::string DiskettePage(const Diskette& d, const std::vector<FileView>& files, const SiteOptions& o) {
    const DiskRecord& r = d.disk;
    Lang l = o.lang;
    std::string pair = Text(r.Box.View()) + "/" + Text(r.NumberInBox.View());
    std::string title = std::string(T(l, "Diskette")) + " " + pair + " " + Text(r.ProgramName.View());
    std::string h = PageStart(l, o.title, title, "../");
    h += "<h1>" + Escape(title) + "</h1>\n";
    // The picture link is relative to this page, one folder down.
    h += "<p><img class=\"label\" src=\"../" + LabelPicture(d.record) + "\" width=\"420\" height=\"200\" alt=\"" +
         std::string(T(l, "Label")) + "\"></p>\n";
    if (o.live)
        h += "<p><a href=\"../pdf/label/" + Num(d.record + 1) + ".pdf\">" + std::string(T(l, "Label as PDF")) +
             "</a></p>\n";
    h += "<table class=\"fields\">\n";
    auto row = [&](std::string_view name, const std::string& valueHtml) {
        h += "<tr><th>" + std::string(T(l, name)) + "</th><td>" + valueHtml + "</td></tr>\n";
    };
    auto text = [](std::string_view cp437) { return Escape(Text(cp437)); };
    row("Box", "<a href=\"../box/" + BoxId(Text(r.Box.View())) + ".html\">" + text(r.Box.View()) + "</a>");
    row("Number", text(r.NumberInBox.View()));
    row("Program", text(r.ProgramName.View()));
    row("Version", text(r.Version.View()));
    row("Set", text(r.DiskOfSet.View()));
    row("Format", text(r.Format.View()));
    row("Label", text(r.Label.View()));
    row("Category", text(r.Category.View()));
    row("Status", text(r.Status.View()));
    row("Remark", text(r.Remark1.View()) + "<br>" + text(r.Remark2.View()));
    // Image facts exist only for diskettes read from an image; records known by name only skip
    // this block.
    if (d.details) {
        const catalog::StoredDiskette& s = *d.details;
        row("Source", "<span class=\"mono\">" + Escape(s.source) + "</span> (" + Escape(s.sourceKind) + ")");
        if (!d.extra.system.empty()) row("Machine", Escape(d.extra.system));
        if (s.imageSize) row("Image size", Num(*s.imageSize));
        row("SHA-1", s.sha1.empty() ? std::string(T(l, "none")) : "<code>" + Escape(s.sha1) + "</code>");
        // The serial is shown as two groups of four hex digits: 0x1234ABCD gives 1234-ABCD.
        if (s.serial) row("Serial number", Hex8(*s.serial).insert(4, "-"));
        row("Read in", Escape(s.readAt));
    }
    if (o.dat) {
        std::optional<catalog::DatMatch> m;
        // Matching needs the SHA-1; a missing image size is passed as 0.
        if (d.details && !d.details->sha1.empty()) m = o.dat->Match(d.details->sha1, std::nullopt, d.details->imageSize.value_or(0));
        row("DAT match", m ? Escape(m->game) + " (" + Escape(m->rom) + ", " + Escape(m->datFile) + ")"
                           : std::string(T(l, "none")));
    }
    h += "</table>\n";
    if (d.extra.unreadable)
        h += "<p class=\"damaged\">" + std::string(T(l, "Some sectors of this diskette could not be read.")) + "</p>\n";

    h += "<h2>" + std::string(T(l, "Files")) + " (" + Num(files.size()) + ")</h2>\n";
    if (!d.details)
        h += "<p>" + std::string(T(l, "The catalogue knows only the names of this diskette's files.")) + "</p>\n";
    h += "<div class=\"wide\"><table class=\"files\">\n<tr><th>" + std::string(T(l, "Name")) + "</th><th class=\"n\">" +
         std::string(T(l, "Size")) + "</th><th>" + std::string(T(l, "Date")) + "</th><th>CRC32</th><th>" +
         std::string(T(l, "Path")) + "</th></tr>\n";
    for (const FileView& f : files) {
        const catalog::StoredFile& s = f.file;
        std::string_view shown = f.extra.longPath.empty() ? std::string_view(s.path) : std::string_view(f.extra.longPath);
        // The indent follows the number of backslashes in the shown path: "A\B\C.TXT" has depth 2
        // and gets 2*16+6 = 38 px.
        size_t depth = std::count(shown.begin(), shown.end(), '\\');
        std::string name = Escape(BaseName(shown));
        // Bit 0x10 of the attributes marks a folder, shown with a trailing backslash and no size.
        bool folder = (s.attr & 0x10) != 0;
        // Download links appear only under the conditions the server's Download checks: live, a
        // stored file, and an image SHA-1 to verify against.
        if (folder) name += "\\";
        else if (o.live && f.stored && d.details && !d.details->sha1.empty())
            name = "<a href=\"../" + DownloadLink(d.record, s.seq, BaseName(shown)) + "\">" + name + "</a>";
        // The size stays empty for unstored entries and folders. The last column always shows the
        // stored short path.
        h += "<tr" + std::string(f.extra.damaged ? " class=\"damaged\"" : "") + "><td style=\"padding-left:" +
             Num(depth * 16 + 6) + "px\">" + name +
             (f.extra.damaged ? " (" + std::string(T(l, "damaged")) + ")" : "") + "</td><td class=\"n\">" +
             (f.stored && !folder ? Num(s.size) : "") + "</td><td>" + Escape(s.modified) + "</td><td><code>" +
             (s.crc32 ? Hex8(*s.crc32) : "") + "</code></td><td class=\"mono\">" + Escape(s.path) + "</td></tr>\n";
    }
    h += "</table></div>\n";
    return h + PageEnd();
}

std::string LabelSvg(const DiskRecord& disk, std::string_view address) {
    // The label as nine printed lines: the sender in condensed type, a rule,
    // the program name in bold double width, the first remark and the
    // version in bold, then format, label, set and box. 10 units a character.
    auto text = [](double x, double y, double width, std::string_view utf8, const char* extra) {
        // Coordinates are cut to whole units. A positive width adds textLength, which squeezes or
        // stretches the text to exactly that width.
        std::string t = "<text x=\"" + std::to_string(int(x)) + "\" y=\"" + std::to_string(int(y)) + "\"";
        if (width > 0) t += " textLength=\"" + std::to_string(int(width)) + "\" lengthAdjust=\"spacingAndGlyphs\"";
        // Blanks as no-break spaces: the columns of the printout stay where they are.
        std::string shown;
        // Escaping runs first, so only real blanks, never entity text, become &#160;.
        for (char c : Escape(utf8)) shown += c == ' ' ? std::string("&#160;") : std::string(1, c);
        return t + extra + ">" + shown + "</text>\n";
    };
    // Only ASCII letters are upper-cased; other characters pass unchanged.
    std::string upper = Text(disk.ProgramName.View());
    for (char& c : upper)
        if (c >= 'a' && c <= 'z') c = static_cast<char>(c - 'a' + 'A');
    // Only "1.44" and "1.2 " count as MByte; every other format, such as 360, gets kByte.
    std::string format = Text(disk.Format.View()) +
                         (disk.Format == "1.44" || disk.Format == "1.2 " ? " MByte" : " kByte");
    // The literal "no label" prints as an empty label.
    std::string label = disk.Label == "no label" ? "" : Text(disk.Label.View());
    std::string s = "<svg xmlns=\"http://www.w3.org/2000/svg\" viewBox=\"0 0 420 200\" width=\"420\" height=\"200\" "
                    "font-family=\"DejaVu Sans Mono, monospace\" font-size=\"16\" xml:space=\"preserve\" style=\"white-space:pre\">\n"
                    "<rect x=\"1\" y=\"1\" width=\"418\" height=\"198\" rx=\"8\" fill=\"#fffdf4\" stroke=\"#888\"/>\n";
    std::string addr = Text(address);
    // The address gets 5.85 units a character, capped at 350: 40 characters take 234 units, and 60
    // are capped at 350.
    if (!addr.empty()) s += text(40, 26, std::min<double>(addr.size() * 5.85, 350), addr, " font-size=\"10\"");
    s += "<line x1=\"12\" y1=\"34\" x2=\"408\" y2=\"34\" stroke=\"#333\"/>\n";
    // The name gets 20 units a character, capped at 390, so "WORDSTAR" gets 160.
    if (!upper.empty()) s += text(16, 68, std::min<double>(upper.size() * 20, 390), upper, " font-weight=\"bold\" font-size=\"22\"");
    // The remark is cut to 27 stored bytes before conversion, as in LabelStream.
    std::string remark = Text(disk.Remark1.View().substr(0, 27));
    if (!remark.empty()) s += text(16, 96, 0, remark, " font-weight=\"bold\"");
    s += text(300, 96, 0, "V." + Text(disk.Version.View()), " font-weight=\"bold\"");
    s += text(16, 124, 0, "Format   : " + format, "");
    s += text(16, 150, 0, "Label    : " + label, "");
    s += text(16, 176, 0,
              "Disk     : " + Text(disk.DiskOfSet.View()) + "   Box : " + Text(disk.Box.View()) + "/" +
                  Text(disk.NumberInBox.View()),
              "");
    return s + "</svg>\n";
}

std::string LabelStream(const DiskRecord& disk, std::string_view address) {
    // The bytes the label printout sends, line for line.
    static const char NameIndent[21] = {0, 6, 6, 5, 5, 4, 4, 3, 3, 2, 2, 1, 1, 1, 1, 1, 0, 0, 0, 0, 0};
    // Fields go into the stream as stored bytes, without Text, unlike LabelSvg.
    std::string upper = disk.ProgramName.Str();
    for (char& c : upper)
        if (c >= 'a' && c <= 'z') c = static_cast<char>(c - 'a' + 'A');
    std::string s = "\x1b@";
    auto line = [&](std::string_view t) { (s += t) += "\r\n"; };
    s += "\x0f     ";
    line(address);
    line(std::string(49, '\xC4'));
    s += "\x12\x1b" "E\x0e";
    // The indent is looked up by the name's length, capped at 20, so all names of 20 characters or
    // more share the last entry.
    line(std::string(static_cast<size_t>(NameIndent[std::min<size_t>(upper.size(), 20)]), ' ') + upper);
    s += "\x1b" "F\r\x1b" "E";
    s += disk.Remark1.View().substr(0, 27);
    s += "     V.";
    line(disk.Version.View());
    s += "\x1b" "F";
    s += "Format   : ";
    s += disk.Format.View();
    // The unit rule is the same as LabelSvg's, with blanks around the unit.
    line(disk.Format == "1.44" || disk.Format == "1.2 " ? " MByte " : " kByte ");
    s += "Label    : ";
    // "no label" prints a single blank.
    line(disk.Label == "no label" ? std::string_view(" ") : disk.Label.View());
    s += "Disk     : ";
    s += disk.DiskOfSet.View();
    s += "      Box : ";
    s += disk.Box.View();
    s += '/';
    line(disk.NumberInBox.View());
    return s + "\r\n\r\n";
}

std::string SearchPage(const SiteOptions& o) {
    Lang l = o.lang;
    std::string h = PageStart(l, o.title, T(l, "Search"), "");
    h += "<h1>" + std::string(T(l, "Search")) + "</h1>\n";
    h += "<noscript><p>" + std::string(T(l, "The search needs JavaScript.")) + "</p></noscript>\n";
    // The script reads its translated messages and the live flag from these data attributes.
    h += "<form class=\"search\" id=\"search\" data-live=\"" + std::string(o.live ? "1" : "0") + "\" data-more=\"" +
         std::string(T(l, "more")) + "\" data-none=\"" + std::string(T(l, "No file found.")) + "\" data-busy=\"" +
         std::string(T(l, "searching")) + "\" data-hits=\"" + std::string(T(l, "Results")) + "\" data-limit=\"" +
         Escape(T(l, "Search stopped: the limit of data one search may load was reached.")) + "\">\n";
    struct Field { const char* name; const char* label; };
    for (Field f : {Field{"name", "Name"}, Field{"ext", "Extension"}, Field{"path", "Path pattern"},
                    Field{"program", "Program"}, Field{"box", "Box/number"}})
        h += "<label>" + std::string(T(l, f.label)) + "<input name=\"" + f.name + "\" id=\"q-" + f.name +
             "\" autocomplete=\"off\"></label>\n";
    h += "<button type=\"submit\">" + std::string(T(l, "Find")) + "</button>\n</form>\n";
    // The hint on matching rules is shown only in the published folder's search, where no server
    // is behind it.
    if (!o.live)
        h += "<p><small>" +
             std::string(T(l, "Names begin with the text; the extension is the last three characters; a path pattern takes * and ?.")) +
             "</small></p>\n";
    h += "<p id=\"status\"></p>\n<div class=\"wide\"><table id=\"results\"><thead><tr><th>" + std::string(T(l, "Box")) +
         "</th><th>" + std::string(T(l, "Program")) + "</th><th>" + std::string(T(l, "Path")) + "</th><th class=\"n\">" +
         std::string(T(l, "Size")) + "</th><th>" + std::string(T(l, "Date")) +
         "</th></tr></thead><tbody></tbody></table></div>\n<p><button id=\"more\" hidden>" + std::string(T(l, "more")) +
         "</button></p>\n";
    h += "<script src=\"search.js\"></script>\n";
    return h + PageEnd();
}

}  // namespace web
