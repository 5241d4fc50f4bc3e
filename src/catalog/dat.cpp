/*
 * Builds the DAT lookup index by streaming each DAT through a parser table, taken from the program
 * when linked in or else from a loaded module. Bytes come through a read callback over either a C
 * file or a memory block. Each parsed game goes to a sink that turns its hash texts into keys and
 * appends names and keys to compact arrays. A failed read removes everything that DAT added. After
 * each successful DAT the key arrays are re-sorted and the size list is rebuilt, so Match and
 * NeedsCrc can use binary searches.
 */
#include "catalog/dat.h"

#include <algorithm>
#include <cstdio>
#include <cstring>
#include <tuple>

#include "catalog/datxml.h"
#include "platform/module.h"

namespace catalog {

namespace {

// -1 marks a non-hex character, which makes the callers reject the whole value.
int HexValue(char c) {
    if (c >= '0' && c <= '9') return c - '0';
    if (c >= 'a' && c <= 'f') return c - 'a' + 10;
    if (c >= 'A' && c <= 'F') return c - 'A' + 10;
    return -1;
}

// A SHA-1 given as 40 hex digits (either case), as its 20 bytes.
std::optional<std::array<uint8_t, 20>> Sha1Bytes(std::string_view text) {
    // Each pair of digits becomes one byte, high digit first: "a3" gives 0xa3. Any other length or
    // a bad digit gives nullopt, so that rom can still be indexed by CRC and size.
    if (text.size() != 40) return std::nullopt;
    std::array<uint8_t, 20> out{};
    for (size_t i = 0; i < 40; i += 2) {
        int hi = HexValue(text[i]), lo = HexValue(text[i + 1]);
        if (hi < 0 || lo < 0) return std::nullopt;
        out[i / 2] = static_cast<uint8_t>(hi << 4 | lo);
    }
    return out;
}

// A CRC32 as 1 to 8 hex digits.
std::optional<uint32_t> CrcValue(std::string_view text) {
    // Eight hex digits at most always fit 32 bits, leading zeros included; "1f" gives 31.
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
    // 19 decimal digits stay below 10^19, which is under the uint64 maximum, so the loop cannot
    // overflow.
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
    // A weak symbol that is not linked in has a null address, so this test picks the linked-in
    // reader when there is one.
    if (&FloppothekDatXml != nullptr) return &FloppothekDatXml;
    auto* reader = static_cast<const DatXml*>(LoadModuleSymbol("floppothek-dat.so", "FloppothekDatXml", "DAT", error));
    // A module whose table version differs is refused rather than called through a layout it may
    // not have.
    if (reader != nullptr && reader->version != DatXmlVersion) {
        error = "the DAT module floppothek-dat.so belongs to another build of the program";
        return nullptr;
    }
    return reader;
}

namespace {

struct FileSource {
    std::FILE* file;
};

long ReadFile(void* context, char* buffer, size_t size) {
    std::FILE* f = static_cast<FileSource*>(context)->file;
    size_t got = std::fread(buffer, 1, size, f);
    // -1 only when nothing came and the stream has an error; 0 at end of file, otherwise the byte
    // count.
    return got == 0 && std::ferror(f) ? -1 : static_cast<long>(got);
}

struct MemorySource {
    const char* data;
    size_t left;
};

long ReadMemory(void* context, char* buffer, size_t size) {
    auto* m = static_cast<MemorySource*>(context);
    // Copies at most what is left, so the reader sees 0, its end mark, once the block is used up.
    size_t n = size < m->left ? size : m->left;
    std::memcpy(buffer, m->data, n);
    m->data += n;
    m->left -= n;
    return static_cast<long>(n);
}

}  // namespace

std::optional<std::string> DatIndex::Load(const std::string& path) {
    FileSource source{std::fopen(path.c_str(), "rb")};
    if (source.file == nullptr) return path + ": cannot be read";
    auto result = Read(ReadFile, &source, path);
    std::fclose(source.file);
    return result;
}

std::optional<std::string> DatIndex::LoadFromMemory(const void* data, size_t size, const std::string& name) {
    MemorySource source{static_cast<const char*>(data), size};
    return Read(ReadMemory, &source, name);
}

std::optional<std::string> DatIndex::Read(long (*read)(void*, char*, size_t), void* source, const std::string& name) {
    std::string error;
    const DatXml* reader = LoadDatXml(error);
    if (reader == nullptr) return name + ": " + error;

    // What is there before this file, to take its games back out when it fails halfway.
    const size_t textBefore = text_.size(), gamesBefore = games_.size(), romsBefore = roms_.size();
    const size_t sha1Before = bySha1_.size(), crcBefore = byCrcSize_.size();
    struct Context {
        DatIndex* index;
        long (*read)(void*, char*, size_t);
        void* source;
        uint32_t dat;
    } context{this, read, source, static_cast<uint32_t>(dats_.size())};
    auto readMore = [](void* c, char* buffer, size_t size) {
        auto* ctx = static_cast<Context*>(c);
        return ctx->read(ctx->source, buffer, size);
    };
    auto addGame = [](void* c, DatXmlGame& game) {
        auto* ctx = static_cast<Context*>(c);
        DatIndex& x = *ctx->index;
        const uint32_t gameIndex = static_cast<uint32_t>(x.games_.size());
        bool used = false;
        for (const DatXmlRom& rom : game.roms) {
            std::optional<std::array<uint8_t, 20>> sha1 = Sha1Bytes(rom.sha1);
            std::optional<uint32_t> crc = CrcValue(rom.crc);
            std::optional<uint64_t> romSize = SizeValue(rom.size);
            // A CRC is usable only together with a size; a rom with neither a SHA-1 nor that pair
            // is skipped.
            bool byCrc = crc && romSize;
            if (!sha1 && !byCrc) continue;
            const uint32_t romIndex = static_cast<uint32_t>(x.roms_.size());
            // gameIndex is valid because the game's name is pushed below whenever any of its roms
            // is kept.
            x.roms_.push_back({gameIndex, ctx->dat, x.text_.size()});
            // The +1 keeps the terminating NUL, so each name can later be read back from its
            // offset alone.
            x.text_.append(rom.name.c_str(), rom.name.size() + 1);
            used = true;
            if (sha1) x.bySha1_.push_back({*sha1, romIndex});
            if (byCrc) x.byCrcSize_.push_back({*romSize, *crc, romIndex});
        }
        // A game with no usable rom adds nothing, so the next game takes the same index.
        if (used) {
            x.games_.push_back(x.text_.size());
            x.text_.append(game.name.c_str(), game.name.size() + 1);
        }
    };
    if (!reader->read(readMore, addGame, &context, error)) {
        // Removes even the games handed over before the fault; shrink_to_fit gives back the text's
        // grown capacity.
        text_.resize(textBefore);
        text_.shrink_to_fit();
        games_.resize(gamesBefore);
        roms_.resize(romsBefore);
        bySha1_.resize(sha1Before);
        byCrcSize_.resize(crcBefore);
        return name + ": " + error;
    }
    dats_.push_back(name);

    // Sorted for lookup; of equal keys the first rom in load order stands first.
    std::sort(bySha1_.begin(), bySha1_.end(),
              [](const Sha1Key& a, const Sha1Key& b) { return std::tie(a.sha1, a.rom) < std::tie(b.sha1, b.rom); });
    std::sort(byCrcSize_.begin(), byCrcSize_.end(), [](const CrcKey& a, const CrcKey& b) {
        return std::tie(a.size, a.crc, a.rom) < std::tie(b.size, b.crc, b.rom);
    });
    // Each distinct size appears once here, in ascending order, because byCrcSize_ is sorted by
    // size first.
    sizes_.clear();
    for (const CrcKey& k : byCrcSize_)
        if (sizes_.empty() || sizes_.back() != k.size) sizes_.push_back(k.size);
    return std::nullopt;
}

bool DatIndex::NeedsCrc(uint64_t size) const { return std::binary_search(sizes_.begin(), sizes_.end(), size); }

std::optional<DatMatch> DatIndex::Match(std::string_view sha1, std::optional<uint32_t> crc32,
                                        uint64_t size) const {
    // A SHA-1 that does not parse, such as "", skips straight to the CRC lookup.
    if (std::optional<std::array<uint8_t, 20>> key = Sha1Bytes(sha1)) {
        auto hit = std::lower_bound(bySha1_.begin(), bySha1_.end(), *key,
                                    [](const Sha1Key& k, const std::array<uint8_t, 20>& v) { return k.sha1 < v; });
        if (hit != bySha1_.end() && hit->sha1 == *key) return MakeMatch(hit->rom, true);
    }
    if (crc32) {
        // lower_bound on (size, crc) lands on the first equal key, which is the lowest rom index.
        auto hit = std::lower_bound(byCrcSize_.begin(), byCrcSize_.end(), std::make_pair(size, *crc32),
                                    [](const CrcKey& k, const std::pair<uint64_t, uint32_t>& v) {
                                        return std::make_pair(k.size, k.crc) < v;
                                    });
        if (hit != byCrcSize_.end() && hit->size == size && hit->crc == *crc32) return MakeMatch(hit->rom, false);
    }
    return std::nullopt;
}

DatMatch DatIndex::MakeMatch(uint32_t rom, bool bySha1) const {
    const Rom& r = roms_[rom];
    // Each name is read from its offset in text_ up to its stored NUL.
    return DatMatch{std::string(text_.c_str() + games_[r.game]), std::string(text_.c_str() + r.name), dats_[r.dat],
                    bySha1};
}

}  // namespace catalog
