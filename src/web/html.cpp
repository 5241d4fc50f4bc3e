/*
 * Builds the text of the web pages and the API answers. It escapes for HTML and for JSON or
 * JavaScript string literals, and both escapers check UTF-8 and replace each malformed byte with
 * U+FFFD. It also gives German captions for the English texts, link names for boxes and diskettes,
 * the page frame and the style sheet. A whole page is PageStart, the page's own body and PageEnd,
 * in that order.
 */
#include "web/html.h"

#include <cstdio>
#include <map>

namespace web {

namespace {

// Appends the UTF-8 sequence starting at s[i] when it is well-formed and
// returns its length; 0 when it is not.
size_t Utf8Length(std::string_view s, size_t i) {
    unsigned char c = static_cast<unsigned char>(s[i]);
    // The lead byte gives the length: 0xxxxxxx is 1, 110xxxxx is 2, 1110xxxx is 3 and 11110xxx is
    // 4. A continuation byte or 0xF8 and above gives 0.
    size_t len = c < 0x80 ? 1 : (c & 0xE0) == 0xC0 ? 2 : (c & 0xF0) == 0xE0 ? 3 : (c & 0xF8) == 0xF0 ? 4 : 0;
    // 0xC0 and 0xC1 are refused because they only begin overlong two-byte forms. A sequence cut
    // off by the string's end is refused too.
    if (len == 0 || i + len > s.size() || (len == 2 && c < 0xC2)) return 0;
    for (size_t k = 1; k < len; ++k)
        if ((static_cast<unsigned char>(s[i + k]) & 0xC0) != 0x80) return 0;
    return len;
}

}  // namespace

std::string Escape(std::string_view s) {
    std::string out;
    out.reserve(s.size() + 8);
    for (size_t i = 0; i < s.size();) {
        unsigned char c = static_cast<unsigned char>(s[i]);
        size_t len = Utf8Length(s, i);
        if (len == 0) {
            // A malformed byte becomes U+FFFD in UTF-8. Only that one byte is skipped, so the next
            // byte is tried as a new start.
            out += "\xEF\xBF\xBD";
            ++i;
            continue;
        }
        if (len == 1) {
            switch (c) {
                case '&': out += "&amp;"; break;
                case '<': out += "&lt;"; break;
                case '>': out += "&gt;"; break;
                case '"': out += "&quot;"; break;
                case '\'': out += "&#39;"; break;
                default:
                    // The other control characters below 0x20, tab and newline among them, and DEL
                    // are dropped.
                    if (c >= 0x20 && c != 0x7F) out += static_cast<char>(c);
            }
        } else {
            // Well-formed multi-byte sequences are copied unchanged.
            out.append(s.substr(i, len));
        }
        i += len;
    }
    return out;
}

std::string JsString(std::string_view s) {
    std::string out = "\"";
    for (size_t i = 0; i < s.size();) {
        unsigned char c = static_cast<unsigned char>(s[i]);
        size_t len = Utf8Length(s, i);
        if (len == 0) {
            out += "\\ufffd";
            ++i;
            continue;
        }
        if (len > 1) {
            out.append(s.substr(i, len));
        } else if (c == '"' || c == '\\') {
            out += '\\';
            out += static_cast<char>(c);
        } else if (c < 0x20 || c == '<' || c == '>' || c == '&' || c == 0x7F) {
            char buf[8];
            std::snprintf(buf, sizeof buf, "\\u%04x", c);
            out += buf;
        } else {
            out += static_cast<char>(c);
        }
        i += len;
    }
    return out + "\"";
}

std::string_view T(Lang lang, std::string_view english) {
    // The keys are the exact English texts, so a caption that differs even slightly falls back to
    // English.
    static const std::map<std::string_view, std::string_view> German = {
        {"Search", "Suche"},
        {"Start", "Start"},
        {"Boxes", "Kästen"},
        {"Box", "Kasten"},
        {"Diskettes", "Disketten"},
        {"Diskette", "Diskette"},
        {"Files", "Dateien"},
        {"Category", "Kategorie"},
        {"Status", "Status"},
        {"Format", "Format"},
        {"Machine", "System"},
        {"Year of the newest file", "Jahr der neuesten Datei"},
        {"Number", "Nummer"},
        {"Label", "Label"},
        {"Program", "Programm"},
        {"Version", "Version"},
        {"Set", "Satz"},
        {"Remark", "Bemerkung"},
        {"Source", "Quelle"},
        {"Image size", "Abbildgröße"},
        {"Serial number", "Seriennummer"},
        {"Read in", "Eingelesen"},
        {"DAT match", "DAT-Treffer"},
        {"Name", "Name"},
        {"Size", "Größe"},
        {"Date", "Datum"},
        {"Path", "Pfad"},
        {"damaged", "beschädigt"},
        {"unknown", "unbekannt"},
        {"none", "keiner"},
        {"Extension", "Endung"},
        {"Path pattern", "Pfadmuster"},
        {"Box/number", "Kasten/Nummer"},
        {"Find", "Suchen"},
        {"Results", "Treffer"},
        {"more", "weitere"},
        {"No file found.", "Keine Datei gefunden."},
        {"The search needs JavaScript.", "Die Suche braucht JavaScript."},
        {"Label as PDF", "Etikett als PDF"},
        {"Box listing as PDF", "Kastenliste als PDF"},
        {"The catalogue knows only the names of this diskette's files.",
         "Der Katalog kennt von dieser Diskette nur die Dateinamen."},
        {"Some sectors of this diskette could not be read.",
         "Einige Sektoren dieser Diskette waren nicht lesbar."},
        {"searching", "suche"},
        {"Search stopped: the limit of data one search may load was reached.",
         "Suche angehalten: die Datenmenge einer Suche ist erreicht."},
        {"Names begin with the text; the extension is the last three characters; a path pattern takes * and ?.",
         "Namen beginnen mit dem Text; die Endung sind die letzten drei Zeichen; ein Pfadmuster kennt * und ?."},
    };
    // English returns the key itself. German looks it up and shows the English text when the table
    // has no entry.
    if (lang == Lang::En) return english;
    auto it = German.find(english);
    return it == German.end() ? english : it->second;
}

std::string BoxId(std::string_view box) {
    if (box.empty()) return "_";
    std::string id;
    for (unsigned char c : box) {
        // Letters, digits and '-' are kept, and every other byte becomes _ plus two hex digits, so
        // 'A 1' gives A_201. An escape always takes three characters, so the empty box's '_'
        // cannot collide with any other box.
        if ((c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9') || c == '-') {
            id += static_cast<char>(c);
        } else {
            char buf[4];
            // buf[4] holds '_', two hex digits and the NUL, since c is at most 0xFF.
            std::snprintf(buf, sizeof buf, "_%02x", c);
            id += buf;
        }
    }
    return id;
}

// Page and picture numbers count from 1: record 0 gives disk/1.html and label/1.svg.
std::string DiskPage(uint32_t record) { return "disk/" + std::to_string(record + 1) + ".html"; }
std::string LabelPicture(uint32_t record) { return "label/" + std::to_string(record + 1) + ".svg"; }

std::string PageStart(Lang lang, std::string_view siteTitle, std::string_view pageTitle, std::string_view root) {
    // root is put before each of the three links, the style sheet, index.html and search.html.
    std::string r(root);
    std::string h = "<!DOCTYPE html>\n<html lang=\"";
    h += lang == Lang::De ? "de" : "en";
    h += "\">\n<head>\n<meta charset=\"utf-8\">\n<meta name=\"viewport\" content=\"width=device-width, initial-scale=1\">\n";
    // With an empty page title the title shows only the site title, without the dash.
    h += "<title>" + Escape(pageTitle) + (pageTitle.empty() ? "" : " – ") + Escape(siteTitle) + "</title>\n";
    h += "<link rel=\"stylesheet\" href=\"" + r + "style.css\">\n</head>\n<body>\n<header><a class=\"home\" href=\"" + r +
         "index.html\">" + Escape(siteTitle) + "</a> <a href=\"" + r + "search.html\">" + std::string(T(lang, "Search")) +
         "</a></header>\n<main>\n";
    return h;
}

std::string PageEnd() { return "</main>\n</body>\n</html>\n"; }

// Screens 40em wide or less get tighter padding and full-width cards.
const char* const StyleSheet = R"(body{margin:0;font-family:system-ui,sans-serif;line-height:1.4;color:#111;background:#fafaf7}
header{background:#003;padding:.6em 1em}header a{color:#ff5;margin-right:1.2em;text-decoration:none;font-weight:bold}
main{max-width:72em;margin:0 auto;padding:1em}
h1{font-size:1.5em}h2{font-size:1.2em;margin-top:1.5em}
table{border-collapse:collapse;margin:.5em 0}td,th{padding:.2em .6em;border-bottom:1px solid #ccc;text-align:left;vertical-align:top}
td.n,th.n{text-align:right;font-variant-numeric:tabular-nums}
.wide{overflow-x:auto}
.counts{display:flex;flex-wrap:wrap;gap:1.5em}.counts section{min-width:14em}
.cards{display:flex;flex-wrap:wrap;gap:1em;padding:0;list-style:none}
.card{display:block;width:17em;background:#fff;border:1px solid #888;border-top:.6em solid #36c;padding:.6em;color:#111;text-decoration:none;font-family:monospace}
.card b{display:block;font-size:1.15em}.card:hover{background:#eef}
.damaged{color:#b00;font-weight:bold}
.label{max-width:100%;height:auto;border:1px solid #999;background:#fff}
code,.mono{font-family:monospace;word-break:break-all}
form.search{display:grid;grid-template-columns:repeat(auto-fill,minmax(12em,1fr));gap:.5em;align-items:end}
form.search label{display:flex;flex-direction:column;font-size:.9em}
input{font-size:1em;padding:.3em}
@media (max-width:40em){main{padding:.5em}td,th{padding:.15em .3em}.card{width:100%}}
)";

}  // namespace web
