// DAT files: the XML catalogues of images that preservation projects publish,
//   <datafile><game name="..."><description>...</description>
//     <rom name="..." size="..." crc="..." md5="..." sha1="..."/></game></datafile>
// ("machine" is read like "game"). An image is identified by its SHA-1, else
// by its CRC32 together with its size.
#pragma once
#include <cstddef>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <array>
#include <vector>

namespace catalog {

struct DatMatch {
    std::string game;      // the game's name (UTF-8), as the DAT gives it
    std::string rom;       // the matching rom's name
    std::string datFile;   // the DAT it came from (the path given to Load)
    bool bySha1 = false;   // false: matched by CRC32 and size
};

class DatIndex {
public:
    // Adds the roms of one DAT. A file that cannot be read or is not a DAT
    // gives a one-line message and adds nothing; roms without a usable SHA-1
    // or CRC32 and size are left out.
    std::optional<std::string> Load(const std::string& path);
    std::optional<std::string> LoadFromMemory(const void* data, size_t size, const std::string& name);

    // sha1: lower-case hex ("" when unknown). A SHA-1 match wins; else the
    // first rom (in load order) with this CRC32 and size.
    std::optional<DatMatch> Match(std::string_view sha1, std::optional<uint32_t> crc32, uint64_t size) const;
    // Whether any rom could match by CRC32 and size (so a caller can skip
    // computing a CRC32 no DAT asks for).
    bool NeedsCrc(uint64_t size) const;

    size_t RomCount() const { return roms_.size(); }
    bool Empty() const { return roms_.empty(); }

private:
    // Kept compact, as a DAT may list a million roms: the names in one text,
    // each ended by a NUL; the lookups as sorted arrays.
    struct Rom {
        uint32_t game;      // index into games_
        uint32_t dat;       // index into dats_
        size_t name;        // offset into text_
    };
    struct Sha1Key {
        std::array<uint8_t, 20> sha1;
        uint32_t rom;
    };
    struct CrcKey {
        uint64_t size;
        uint32_t crc;
        uint32_t rom;
    };
    std::vector<std::string> dats_;
    std::string text_;
    std::vector<size_t> games_;         // offsets into text_
    std::vector<Rom> roms_;
    std::vector<Sha1Key> bySha1_;       // by SHA-1, then rom: the first of equal ones wins
    std::vector<CrcKey> byCrcSize_;     // by size and CRC32, then rom
    std::vector<uint64_t> sizes_;       // the sizes in byCrcSize_, sorted, each once

    DatMatch MakeMatch(uint32_t rom, bool bySha1) const;
    std::optional<std::string> Read(long (*read)(void*, char*, size_t), void* source, const std::string& name);
};

}  // namespace catalog
