#include "catalog/dat.h"

#include <fstream>
#include <sstream>

#include "catalog/datxml.h"
#include "platform/module.h"

namespace catalog {

namespace {

int HexValue(char c) {
    if (c >= '0' && c <= '9') return c - '0';
    if (c >= 'a' && c <= 'f') return c - 'a' + 10;
    if (c >= 'A' && c <= 'F') return c - 'A' + 10;
    return -1;
}

// A SHA-1 as 40 hex digits, lower-cased; "" when the text is not one.
std::string Sha1Text(std::string_view text) {
    if (text.size() != 40) return "";
    std::string out(text);
    for (char& c : out) {
        if (HexValue(c) < 0) return "";
        if (c >= 'A' && c <= 'F') c = static_cast<char>(c - 'A' + 'a');
    }
    return out;
}

// A CRC32 as 1 to 8 hex digits.
std::optional<uint32_t> CrcValue(std::string_view text) {
    if (text.empty() || text.size() > 8) return std::nullopt;
    uint32_t v = 0;
    for (char c : text) {
        int h = HexValue(c);
        if (h < 0) return std::nullopt;
        v = (v << 4) | static_cast<uint32_t>(h);
    }
    return v;
}

std::optional<uint64_t> SizeValue(std::string_view text) {
    if (text.empty() || text.size() > 19) return std::nullopt;
    uint64_t v = 0;
    for (char c : text) {
        if (c < '0' || c > '9') return std::nullopt;
        v = v * 10 + static_cast<uint64_t>(c - '0');
    }
    return v;
}

}  // namespace

// Where the program has the reader linked in (the tests and benchmarks), it
// is used directly; the program itself loads the module.
extern "C" const DatXml FloppothekDatXml __attribute__((weak));

const DatXml* LoadDatXml(std::string& error) {
    if (&FloppothekDatXml != nullptr) return &FloppothekDatXml;
    auto* reader = static_cast<const DatXml*>(LoadModuleSymbol("floppothek-dat.so", "FloppothekDatXml", "DAT", error));
    if (reader != nullptr && reader->version != DatXmlVersion) {
        error = "the DAT module floppothek-dat.so belongs to another build of the program";
        return nullptr;
    }
    return reader;
}

std::optional<std::string> DatIndex::Load(const std::string& path) {
    std::ifstream in(path, std::ios::binary);
    if (!in) return path + ": cannot be read";
    std::ostringstream bytes;
    bytes << in.rdbuf();
    if (in.bad()) return path + ": cannot be read";
    std::string data = bytes.str();
    return LoadFromMemory(data.data(), data.size(), path);
}

std::optional<std::string> DatIndex::LoadFromMemory(const void* data, size_t size, const std::string& name) {
    std::string error;
    const DatXml* reader = LoadDatXml(error);
    if (reader == nullptr) return name + ": " + error;
    std::vector<DatXmlGame> games;
    if (!reader->read(data, size, games, error)) return name + ": " + error;

    const uint32_t dat = static_cast<uint32_t>(dats_.size());
    dats_.push_back(name);
    for (DatXmlGame& game : games) {
        const uint32_t gameIndex = static_cast<uint32_t>(games_.size());
        bool used = false;
        for (DatXmlRom& rom : game.roms) {
            std::string sha1 = Sha1Text(rom.sha1);
            std::optional<uint32_t> crc = CrcValue(rom.crc);
            std::optional<uint64_t> romSize = SizeValue(rom.size);
            bool byCrc = crc && romSize;
            if (sha1.empty() && !byCrc) continue;
            const uint32_t romIndex = static_cast<uint32_t>(roms_.size());
            roms_.push_back({gameIndex, std::move(rom.name), dat});
            used = true;
            if (!sha1.empty()) bySha1_.emplace(sha1, romIndex);
            if (byCrc) {
                byCrcSize_.emplace(std::make_pair(*crc, *romSize), romIndex);
                sizes_.insert(*romSize);
            }
        }
        if (used) games_.push_back(std::move(game.name));
    }
    return std::nullopt;
}

std::optional<DatMatch> DatIndex::Match(std::string_view sha1, std::optional<uint32_t> crc32,
                                        uint64_t size) const {
    if (!sha1.empty()) {
        auto hit = bySha1_.find(std::string(sha1));
        if (hit != bySha1_.end()) return MakeMatch(hit->second, true);
    }
    if (crc32) {
        auto hit = byCrcSize_.find(std::make_pair(*crc32, size));
        if (hit != byCrcSize_.end()) return MakeMatch(hit->second, false);
    }
    return std::nullopt;
}

DatMatch DatIndex::MakeMatch(uint32_t rom, bool bySha1) const {
    const Rom& r = roms_[rom];
    return DatMatch{games_[r.game], r.name, dats_[r.dat], bySha1};
}

}  // namespace catalog
