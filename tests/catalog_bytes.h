// The catalogue's record bytes laid out from field values, independently of
// the program's record types: a length byte, the text, zeros up to the
// field's capacity, the fields one after another at their file offsets.
#pragma once
#include <gtest/gtest.h>

#include <string>
#include <string_view>
#include <vector>

namespace catalogbytes {

// One text field of the given capacity (1 + capacity bytes). The text must fit.
inline std::string Field(std::string_view text, size_t capacity) {
    EXPECT_LE(text.size(), capacity) << "the expected value '" << text << "' does not fit its field";
    std::string out(1 + capacity, '\0');
    out[0] = static_cast<char>(text.size());
    out.replace(1, text.size(), text);
    return out.substr(0, 1 + capacity);
}

// The values of one diskette, as they stand in its 222-byte record.
struct Disk {
    std::string box, number, name, version, set, format, remark1, remark2, category, status, label;
};

inline std::string DiskBytes(const Disk& d) {
    std::string out = Field(d.box, 4) + Field(d.number, 4) + Field(d.name, 20) + Field(d.version, 4) +
                      Field(d.set, 6) + Field("", 6) + Field(d.format, 4) + Field(d.remark1, 45) +
                      Field(d.remark2, 45) + Field(d.category, 30) + Field(d.status, 30) + Field(d.label, 12);
    EXPECT_EQ(out.size(), 222u);
    return out;
}

inline std::string StagingBytes(const Disk& d, std::string_view fileName) {
    return DiskBytes(d) + Field(fileName, 12);
}

inline std::string ContentBytes(const Disk& d, std::string_view fileName) {
    return Field(d.box, 4) + Field(d.number, 4) + Field(fileName, 12);
}

// The staging file of a diskette: one record per name.
inline std::string StagingFile(const Disk& d, const std::vector<std::string>& names) {
    std::string out;
    for (const std::string& n : names) out += StagingBytes(d, n);
    return out;
}

// A diskette's content records: one per name.
inline std::string ContentFile(const Disk& d, const std::vector<std::string>& names) {
    std::string out;
    for (const std::string& n : names) out += ContentBytes(d, n);
    return out;
}

}  // namespace catalogbytes
