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
#include <map>
#include <unordered_map>
#include <unordered_set>
#include <utility>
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
    bool NeedsCrc(uint64_t size) const { return sizes_.count(size) != 0; }

    size_t RomCount() const { return roms_.size(); }
    bool Empty() const { return roms_.empty(); }

private:
    struct Rom {
        uint32_t game;      // index into games_
        std::string name;
        uint32_t dat;       // index into dats_
    };
    std::vector<std::string> dats_;
    std::vector<std::string> games_;
    std::vector<Rom> roms_;
    std::unordered_map<std::string, uint32_t> bySha1_;            // the first rom with this SHA-1
    std::map<std::pair<uint32_t, uint64_t>, uint32_t> byCrcSize_;  // the first rom with this CRC32 and size
    std::unordered_set<uint64_t> sizes_;                           // the sizes in byCrcSize_

    DatMatch MakeMatch(uint32_t rom, bool bySha1) const;
};

}  // namespace catalog
