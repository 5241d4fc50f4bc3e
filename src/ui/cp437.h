// Texts of the program are code page 437 bytes. The source files are UTF-8,
// so every literal the program shows or stores is written with the _cp
// suffix, which converts it at compile time: "Bitte wählen"_cp.
#pragma once
#include <cstddef>
#include <cstdint>
#include <string>
#include <string_view>

#include "platform/cp437table.h"

namespace cp437 {

template <size_t N>
struct Utf8Literal {
    char chars[N];
    consteval Utf8Literal(const char (&s)[N]) {
        for (size_t i = 0; i < N; ++i) chars[i] = s[i];
    }
};

consteval int ByteOf(uint32_t u) {
    if (u < 0x80) return static_cast<int>(u);
    for (int b = 128; b < 256; ++b)
        if (Cp437Unicode[b] == u) return b;
    for (int b = 1; b < 32; ++b)
        if (Cp437Unicode[b] == u) return b;
    if (u == 0x2302) return 0x7F;
    return -1;
}

template <size_t N>
struct Text {
    char bytes[N + 1] = {};
    size_t length = 0;
    constexpr operator std::string_view() const { return std::string_view(bytes, length); }
    std::string str() const { return std::string(bytes, length); }
};

template <Utf8Literal L>
consteval auto Convert() {
    Text<sizeof(L.chars)> out;
    size_t i = 0;
    while (i + 1 < sizeof(L.chars)) {
        unsigned char c = static_cast<unsigned char>(L.chars[i]);
        uint32_t u = c;
        size_t len = 1;
        if ((c & 0xE0) == 0xC0) {
            u = c & 0x1F;
            len = 2;
        } else if ((c & 0xF0) == 0xE0) {
            u = c & 0x0F;
            len = 3;
        }
        for (size_t k = 1; k < len; ++k) u = (u << 6) | (static_cast<unsigned char>(L.chars[i + k]) & 0x3F);
        int b = ByteOf(u);
        if (b < 0) throw "character without a code page 437 form";  // compile-time error only
        out.bytes[out.length++] = static_cast<char>(b);
        i += len;
    }
    return out;
}

}  // namespace cp437

template <cp437::Utf8Literal L>
consteval auto operator""_cp() {
    return cp437::Convert<L>();
}

// The placeholder for a byte below 20h in a text taken from a diskette (a
// volume label, a file name): FEh, a small filled square. Such bytes would
// act as control codes on the printer; they are stored, shown and printed
// as the placeholder.
constexpr char ControlPlaceholder = '\xFE';

inline std::string VisibleText(std::string_view text) {
    std::string out(text);
    for (char& c : out)
        if (static_cast<unsigned char>(c) < 0x20) c = ControlPlaceholder;
    return out;
}

// A text cut to at most `width` characters for a field of that many: a
// longer one shows "..." and its end (a path's end names its directory).
inline std::string FittedText(std::string_view text, size_t width) {
    if (text.size() <= width || width < 4) return std::string(text.substr(0, width));
    return "..." + std::string(text.substr(text.size() - (width - 3)));
}
