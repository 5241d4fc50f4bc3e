/*
 * Splits an image name into title, version, disk part, bracketed info and flags, and a set key.
 * ParseImageName drops the extension when asked, cuts the title at the first bracket and peels a
 * trailing version off it. It then walks the rest bracket by bracket. The first parenthesised part
 * that reads as a disk part fills diskIndex and diskCount. Every other part and any loose text go
 * to info or flags and to the set key. The small readers move a position that is shared by
 * reference.
 */
#include "catalog/naming.h"

#include <cctype>
#include <vector>

namespace catalog {

namespace {

bool IsAsciiDigit(char c) { return c >= '0' && c <= '9'; }
bool IsAsciiAlnum(char c) {
    return IsAsciiDigit(c) || (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z');
}

std::string_view Trim(std::string_view s) {
    while (!s.empty() && (s.front() == ' ' || s.front() == '\t' || s.front() == '_')) s.remove_prefix(1);
    while (!s.empty() && (s.back() == ' ' || s.back() == '\t' || s.back() == '_')) s.remove_suffix(1);
    return s;
}

std::string_view DropExtension(std::string_view name) {
    size_t dot = name.rfind('.');
    // No dot, or only a leading one as in ".profile", means the name has no extension.
    if (dot == std::string_view::npos || dot == 0) return name;
    std::string_view ext = name.substr(dot + 1);
    if (ext.empty() || ext.size() > 4) return name;
    bool letter = false;
    for (char c : ext) {
        if (!IsAsciiAlnum(c)) return name;
        if (!IsAsciiDigit(c)) letter = true;
    }
    // A suffix of digits alone is no extension. "Game v1.2" keeps its whole name, while "Game.img"
    // loses ".img".
    return letter ? name.substr(0, dot) : name;
}

// Reads a whole number from s at pos (digits only); false when there is none.
bool ReadNumber(std::string_view s, size_t& pos, int& value) {
    size_t start = pos;
    long v = 0;
    while (pos < s.size() && IsAsciiDigit(s[pos])) {
        v = v * 10 + (s[pos] - '0');
        // Capping at 9999 keeps v inside int. A longer run of digits makes the whole disk part
        // unreadable, so the part is kept as info.
        if (v > 9999) return false;
        ++pos;
    }
    value = static_cast<int>(v);
    return pos > start;
}

bool SkipBlanks(std::string_view s, size_t& pos) {
    size_t start = pos;
    while (pos < s.size() && s[pos] == ' ') ++pos;
    return pos > start;
}

bool SkipWord(std::string_view s, size_t& pos, std::string_view word) {
    // This check comes before any indexing, so a word that would run past the end of s fails. word
    // must be given in lower case, because only s is folded.
    if (s.size() - pos < word.size()) return false;
    for (size_t i = 0; i < word.size(); ++i)
        if (std::tolower(static_cast<unsigned char>(s[pos + i])) != word[i]) return false;
    pos += word.size();
    return true;
}

// "Disk 1 of 3" (any case, blanks as written): N and M with 1 <= N <= M.
bool ParseDiskPart(std::string_view inner, int& index, int& count) {
    size_t pos = 0;
    if (!SkipWord(inner, pos, "disk") || !SkipBlanks(inner, pos)) return false;
    if (!ReadNumber(inner, pos, index) || !SkipBlanks(inner, pos)) return false;
    if (!SkipWord(inner, pos, "of") || !SkipBlanks(inner, pos)) return false;
    if (!ReadNumber(inner, pos, count) || pos != inner.size()) return false;
    // "Disk 0 of 3" and "Disk 4 of 3" fail here and so does a trailing blank, since pos must reach
    // the end. diskIndex then stays 0.
    return index >= 1 && count >= index;
}

// A version at the title's end: " v" then a digit, as in "Title v1.2".
void SplitVersion(std::string_view& title, std::string& version) {
    size_t at = title.rfind(" v");
    // The upper-case " V" is looked for only when the title holds no " v" at all.
    if (at == std::string_view::npos) at = title.rfind(" V");
    // A title ending in " v" with nothing after it is rejected here, so v.front() below never
    // reads an empty view.
    if (at == std::string_view::npos || at + 2 >= title.size()) return;
    std::string_view v = title.substr(at + 2);
    // "Title v1.2 beta" has a blank after the version, so it keeps its whole title and has no
    // version.
    if (!IsAsciiDigit(v.front()) || v.find(' ') != std::string_view::npos) return;
    version = std::string(v);
    title = Trim(title.substr(0, at));
}

}  // namespace

ImageName ParseImageName(std::string_view name, bool withExtension) {
    ImageName out;
    std::string_view stem = withExtension ? DropExtension(name) : name;

    // The title runs up to the first bracket.
    size_t first = stem.find_first_of("([");
    std::string_view title = Trim(stem.substr(0, first));
    std::string_view rest = first == std::string_view::npos ? std::string_view() : stem.substr(first);
    SplitVersion(title, out.version);

    // The key starts from the raw stem up to the first bracket, untrimmed and with the version, so
    // images whose titles or versions differ never share a key.
    std::string setKey(stem.substr(0, first == std::string_view::npos ? stem.size() : first));
    size_t pos = 0;
    while (pos < rest.size()) {
        char open = rest[pos];
        // close is 0 when pos sits on loose text rather than on an opening bracket.
        char close = open == '(' ? ')' : open == '[' ? ']' : 0;
        size_t end = close ? rest.find(close, pos + 1) : std::string_view::npos;
        if (close == 0 || end == std::string_view::npos) {
            // Text outside a pair of brackets (up to the next bracket; an
            // unclosed bracket takes the rest) is kept with the flags.
            size_t next = close == 0 ? rest.find_first_of("([", pos) : std::string_view::npos;
            if (next == std::string_view::npos) next = rest.size();
            std::string_view loose = rest.substr(pos, next - pos);
            std::string_view trimmed = Trim(loose);
            if (!trimmed.empty()) {
                if (!out.flags.empty()) out.flags += ' ';
                out.flags += trimmed;
            }
            // The key gets loose text untrimmed, while flags get the trimmed text joined by a
            // single blank.
            setKey += loose;
            pos = next;
            continue;
        }
        std::string_view part = rest.substr(pos, end + 1 - pos);
        std::string_view inner = part.substr(1, part.size() - 2);
        int index = 0, count = 0;
        // Only the first disk part counts. In "X (Disk 1 of 2)(1990)", diskIndex is 1, info is
        // "(1990)" and setKey is "X (1990)". A second disk part would land in info and in the key.
        if (open == '(' && out.diskIndex == 0 && ParseDiskPart(inner, index, count)) {
            out.diskIndex = index;
            out.diskCount = count;
        } else {
            (open == '(' ? out.info : out.flags) += part;
            setKey += part;
        }
        pos = end + 1;
    }
    // A name that begins with a bracket, such as "(1990)(Maker)", has an empty title and takes the
    // whole trimmed stem instead.
    if (title.empty()) title = Trim(stem);
    out.title = std::string(title);
    out.setKey = setKey;
    return out;
}

}  // namespace catalog
