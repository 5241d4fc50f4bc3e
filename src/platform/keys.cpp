// The DOS key codes of named keys and modified characters, and the key names
// of the headless script. Both backends go through these tables, so a key
// reads the same whether it was pressed in the window or named in a script.
#include "platform/keys.h"

#include <array>
#include <cctype>

#include "platform/backend.h"
#include "platform/system.h"

namespace {

// Marks a scan code as extended; for example X(72) is 0x100|72 = 328, which AppendCode and
// PushKeyCode turn back into a 0 byte followed by 72 (Up).
constexpr int X(int scan) { return ExtendedKey | scan; }

// One row per NamedKey in enum order: NamedKeyCode indexes the table by the enum value, and
// ParseKeyName turns a table index back into a NamedKey, so rows must follow the enum exactly.
struct NamedKeyRow {
    const char* name;
    int plain, shift, ctrl, alt;
};

// What the BIOS keyboard service returns for each named key, unmodified and
// with Shift, Ctrl or Alt held.
constexpr std::array<NamedKeyRow, static_cast<size_t>(NamedKey::Count)> NamedKeys = {{
    {"Enter", 13, 13, 10, X(28)},
    {"Esc", 27, 27, 27, X(1)},
    {"Backspace", 8, 8, 127, X(14)},
    {"Tab", 9, X(15), X(148), X(165)},
    {"Space", 32, 32, 32, 32},   // the BIOS gives a plain blank with Alt too
    {"Up", X(72), X(72), X(141), X(152)},
    {"Down", X(80), X(80), X(145), X(160)},
    {"Left", X(75), X(75), X(115), X(155)},
    {"Right", X(77), X(77), X(116), X(157)},
    {"PgUp", X(73), X(73), X(132), X(153)},
    {"PgDn", X(81), X(81), X(118), X(161)},
    {"Home", X(71), X(71), X(119), X(151)},
    {"End", X(79), X(79), X(117), X(159)},
    {"Ins", X(82), X(82), X(146), X(162)},
    {"Del", X(83), X(83), X(147), X(163)},
    {"F1", X(59), X(84), X(94), X(104)},
    {"F2", X(60), X(85), X(95), X(105)},
    {"F3", X(61), X(86), X(96), X(106)},
    {"F4", X(62), X(87), X(97), X(107)},
    {"F5", X(63), X(88), X(98), X(108)},
    {"F6", X(64), X(89), X(99), X(109)},
    {"F7", X(65), X(90), X(100), X(110)},
    {"F8", X(66), X(91), X(101), X(111)},
    {"F9", X(67), X(92), X(102), X(112)},
    {"F10", X(68), X(93), X(103), X(113)},
    {"F11", X(133), X(135), X(137), X(139)},
    {"F12", X(134), X(136), X(138), X(140)},
}};

// Scan codes of the letter keys a-z and of the digit row's Alt codes (1..9, 0).
constexpr uint8_t LetterScan[26] = {30, 48, 46, 32, 18, 33, 34, 35, 23, 36, 37, 38, 50,
                                    49, 24, 25, 16, 19, 31, 20, 22, 47, 17, 45, 21, 44};

// Returns false on a length mismatch, otherwise compares byte by byte after tolower. The unsigned
// char cast keeps bytes above 127 from reaching tolower as negative values.
bool SameNameIgnoringCase(std::string_view a, std::string_view b) {
    if (a.size() != b.size()) return false;
    for (size_t i = 0; i < a.size(); ++i) {
        if (std::tolower(static_cast<unsigned char>(a[i])) !=
            std::tolower(static_cast<unsigned char>(b[i])))
            return false;
    }
    return true;
}

// Writes a code the way the program reads it: a plain code as one byte, an extended code as a 0
// byte followed by its scan code.
void AppendCode(std::string& bytes, int code) {
    if (code & ExtendedKey) {
        bytes += '\0';
        bytes += static_cast<char>(code & 0xFF);
    } else {
        bytes += static_cast<char>(code);
    }
}

// Decodes one UTF-8 sequence at text[i]; advances i. -1 on a malformed sequence.
long DecodeUtf8(std::string_view text, size_t& i) {
    unsigned char c = static_cast<unsigned char>(text[i]);
    // The lead byte gives the length: 0xxxxxxx is 1, 110xxxxx is 2, 1110xxxx is 3, 11110xxx is 4.
    // A stray continuation byte or any other lead gives 0 and so -1. For example, "ä" is C3 A4:
    // len 2, u = 0x03, then (0x03<<6)|0x24 = 0xE4.
    size_t len = c < 0x80 ? 1 : (c & 0xE0) == 0xC0 ? 2 : (c & 0xF0) == 0xE0 ? 3 : (c & 0xF8) == 0xF0 ? 4 : 0;
    // A sequence cut short at the end of the text fails here without reading past it, and i is
    // left unmoved on every failure.
    if (len == 0 || i + len > text.size()) return -1;
    long u = len == 1 ? c : len == 2 ? (c & 0x1F) : len == 3 ? (c & 0x0F) : (c & 0x07);
    for (size_t k = 1; k < len; ++k) {
        unsigned char cc = static_cast<unsigned char>(text[i + k]);
        if ((cc & 0xC0) != 0x80) return -1;
        u = (u << 6) | (cc & 0x3F);
    }
    i += len;
    return u;
}

}  // namespace

int NamedKeyCode(NamedKey key, KeyModifier modifier) {
    const NamedKeyRow& row = NamedKeys[static_cast<size_t>(key)];
    switch (modifier) {
        case KeyModifier::None: return row.plain;
        case KeyModifier::Shift: return row.shift;
        case KeyModifier::Ctrl: return row.ctrl;
        case KeyModifier::Alt: return row.alt;
    }
    // Reached only for a modifier value outside the four enumerators.
    return NoKey;
}

int ModifiedCharKeyCode(char c, KeyModifier modifier) {
    int lower = std::tolower(static_cast<unsigned char>(c));
    bool letter = lower >= 'a' && lower <= 'z';
    // Ctrl with a letter gives 1 for a up to 26 for z, in either case, since the comparison uses
    // the lowered character.
    if (modifier == KeyModifier::Ctrl && letter) return lower - 'a' + 1;
    // Alt with a letter gives that letter key's scan code as an extended key; for example, Alt+x
    // gives X(LetterScan[23]) = X(45).
    if (modifier == KeyModifier::Alt && letter) return X(LetterScan[lower - 'a']);
    // Alt with the digits 1..9 gives scan codes 120..128, and Alt+0 follows them with 129,
    // matching the digit row's order.
    if (modifier == KeyModifier::Alt && c >= '1' && c <= '9') return X(120 + (c - '1'));
    if (modifier == KeyModifier::Alt && c == '0') return X(129);
    return NoKey;
}

// NoKey is dropped, so a combination without a code queues nothing.
void PushKeyCode(int code) {
    if (code == NoKey) return;
    if (code & ExtendedKey) {
        PushExtendedKey(static_cast<uint8_t>(code & 0xFF));
    } else {
        PushKey(static_cast<uint8_t>(code));
    }
}

// At most one prefix is stripped, so "Ctrl+Shift+A" leaves "Shift+A". That is neither a named key
// nor one character, so it fails as an unknown key name.
bool ParseKeyName(std::string_view name, std::string& bytes, std::string& error) {
    bytes.clear();
    KeyModifier modifier = KeyModifier::None;
    static constexpr std::pair<const char*, KeyModifier> Prefixes[] = {
        {"Shift+", KeyModifier::Shift}, {"Ctrl+", KeyModifier::Ctrl}, {"Alt+", KeyModifier::Alt}};
    for (auto [prefix, mod] : Prefixes) {
        std::string_view p = prefix;
        // The strict > keeps a bare "Alt+" from being taken as a prefix with an empty key after
        // it; it then fails as an unknown name.
        if (name.size() > p.size() && SameNameIgnoringCase(name.substr(0, p.size()), p)) {
            modifier = mod;
            name.remove_prefix(p.size());
            break;
        }
    }
    for (size_t k = 0; k < NamedKeys.size(); ++k) {
        if (SameNameIgnoringCase(name, NamedKeys[k].name)) {
            AppendCode(bytes, NamedKeyCode(static_cast<NamedKey>(k), modifier));
            return true;
        }
    }
    // Otherwise a single character.
    size_t i = 0;
    // Requiring i to reach the end rejects more than one character: "ab" decodes 'a' with i = 1
    // and fails.
    long u = name.empty() ? -1 : DecodeUtf8(name, i);
    if (u < 0 || i != name.size()) {
        error = std::string(name.empty() ? "missing key name" : "unknown key name");
        return false;
    }
    int cp = UnicodeToCp437(static_cast<uint32_t>(u));
    if (cp < 0) {
        error = "character has no code page 437 form";
        return false;
    }
    // Control codes and DEL are refused, so a typed character can never stand in for Enter, Esc or
    // a Ctrl key.
    if (cp < 0x20 || cp == 0x7F) {
        error = "not a character that can be typed";
        return false;
    }
    switch (modifier) {
        case KeyModifier::None:
            AppendCode(bytes, cp);
            return true;
        // Capitals already given pass unchanged (Shift+A gives 'A'), while Shift+ä gives 0x8E.
        // Digits and punctuation are refused.
        case KeyModifier::Shift: {
            // Shift gives the capital of a letter; umlauts included.
            if (cp >= 'a' && cp <= 'z') cp -= 32;
            else if (cp == 0x84) cp = 0x8E;       // ä -> Ä
            else if (cp == 0x94) cp = 0x99;       // ö -> Ö
            else if (cp == 0x81) cp = 0x9A;       // ü -> Ü
            else if (!(cp >= 'A' && cp <= 'Z') && cp != 0x8E && cp != 0x99 && cp != 0x9A) {
                error = "Shift+ goes with letters and named keys only";
                return false;
            }
            AppendCode(bytes, cp);
            return true;
        }
        case KeyModifier::Ctrl:
        case KeyModifier::Alt: {
            // Code page 437 bytes of 0x80 and above, such as umlauts, have no Ctrl or Alt code and
            // are refused. Below 0x80 the char cast keeps the value.
            int code = cp < 0x80 ? ModifiedCharKeyCode(static_cast<char>(cp), modifier) : NoKey;
            if (code == NoKey) {
                error = modifier == KeyModifier::Ctrl ? "Ctrl+ goes with letters and named keys only"
                                                      : "Alt+ goes with letters, digits and named keys only";
                return false;
            }
            AppendCode(bytes, code);
            return true;
        }
    }
    // Reached only for a modifier value outside the four enumerators.
    return false;
}

// Runs the single-character checks of ParseKeyName over a whole text and stops at the first bad
// character; cp437 then holds the bytes converted before it. An empty text gives true and an empty
// result.
bool Utf8TextToCp437(std::string_view utf8, std::string& cp437, std::string& error) {
    cp437.clear();
    size_t i = 0;
    while (i < utf8.size()) {
        long u = DecodeUtf8(utf8, i);
        if (u < 0) {
            error = "text is not valid UTF-8";
            return false;
        }
        int cp = UnicodeToCp437(static_cast<uint32_t>(u));
        if (cp < 0) {
            error = "character has no code page 437 form";
            return false;
        }
        if (cp < 0x20 || cp == 0x7F) {
            error = "not a character that can be typed";
            return false;
        }
        cp437 += static_cast<char>(cp);
    }
    return true;
}
