// Helpers for tests that need diskette images: made with mtools and
// dosfstools (an independent implementation of the format), then patched
// byte by byte where a test needs damage.
#pragma once
#include <gtest/gtest.h>

#include <cstdint>
#include <string>
#include <vector>

#include "dos/dos.h"
#include "testkit.h"

namespace diskimage {

namespace fs = std::filesystem;
using testkit::Quote;

// Runs an mtools command on an image ("mcopy -i IMG ..."); the test fails when it does.
inline void Mtools(const std::string& command) {
    int rc = testkit::Shell("MTOOLS_SKIP_CHECK=1 " + command + " >/dev/null 2>&1");
    ASSERT_EQ(rc, 0) << command;
}

// A blank formatted image of the given size in KB (360, 720, 1200, 1440), no label.
inline fs::path Format(const testkit::TempDir& dir, int kb, const std::string& name = "disk.img") {
    fs::path img = dir / name;
    fs::remove(img);
    Mtools("mformat -C -f " + std::to_string(kb) + " -i " + Quote(img.string()) + " ::");
    return img;
}

// Copies a host file of `size` bytes into the image as `target` (an mtools path like "::GAMES/X.EXE").
inline void AddFile(const testkit::TempDir& dir, const fs::path& img, const std::string& target,
                    size_t size = 10) {
    fs::path src = dir / "payload.bin";
    testkit::WriteFile(src, std::string(size, 'x'));
    Mtools("mcopy -i " + Quote(img.string()) + " " + Quote(src.string()) + " " + Quote(target));
}

inline void MakeDir(const fs::path& img, const std::string& target) {
    Mtools("mmd -i " + Quote(img.string()) + " " + Quote(target));
}

inline std::vector<uint8_t> Bytes(const fs::path& img) {
    std::string s = testkit::ReadFile(img);
    return std::vector<uint8_t>(s.begin(), s.end());
}

inline void Store(const fs::path& img, const std::vector<uint8_t>& bytes) {
    testkit::WriteFile(img, std::string(bytes.begin(), bytes.end()));
}

// Offset of the 11-byte directory name (e.g. "GAMES      ") in the image.
inline size_t FindEntry(const std::vector<uint8_t>& bytes, const std::string& name11) {
    std::string s(bytes.begin(), bytes.end());
    size_t at = s.find(name11);
    EXPECT_NE(at, std::string::npos) << name11;
    return at;
}

inline uint16_t Le16(const std::vector<uint8_t>& b, size_t at) { return b[at] | (b[at + 1] << 8); }
inline void SetLe16(std::vector<uint8_t>& b, size_t at, uint16_t v) {
    b[at] = v & 0xFF;
    b[at + 1] = v >> 8;
}

// Sets the FAT12 entry of `cluster` in every FAT copy of a 1.44 MB image (2 FATs of 9 sectors from sector 1).
inline void SetFat12(std::vector<uint8_t>& b, uint32_t cluster, uint16_t value) {
    for (size_t fat : {512u, 512u + 9 * 512u}) {
        size_t at = fat + cluster + cluster / 2;
        uint16_t raw = Le16(b, at);
        raw = cluster & 1 ? static_cast<uint16_t>((raw & 0x000F) | (value << 4))
                          : static_cast<uint16_t>((raw & 0xF000) | (value & 0x0FFF));
        SetLe16(b, at, raw);
    }
}

// Everything a search returns: names, or the code that ended it as the last element "#code".
inline std::vector<std::string> Search(const std::string& pattern, uint8_t attr = faDirectory) {
    std::vector<std::string> out;
    SearchRec rec;
    int rc = FindFirst(pattern, attr, rec);
    for (; rc == 0; rc = FindNext(rec)) out.push_back(rec.name);
    out.push_back("#" + std::to_string(rc));
    return out;
}

}  // namespace diskimage
