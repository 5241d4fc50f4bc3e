// HxC bit-cell images (.hfe, versions 1 and 3): a 512-byte header, a list of
// cylinders, and per cylinder blocks of 512 bytes whose halves belong to side
// 0 and side 1. Each byte holds 8 cells, the earliest in bit 0. Version 3
// streams also hold opcodes (bytes whose bit-reversed high nibble is 0xF).
#include <cstring>

#include "media/flux/capture.h"

namespace media::flux {

namespace {

// Little-endian 16-bit field, the order of the header and the track list.
uint16_t Le16(const uint8_t* p) { return uint16_t(p[0] | (p[1] << 8)); }

// Reverses the bit order (nibbles, then pairs, then single bits swapped), so the earliest cell,
// stored in bit 0, becomes the top bit that put emits first.
uint8_t Reverse(uint8_t b) {
    b = uint8_t((b & 0xF0) >> 4 | (b & 0x0F) << 4);
    b = uint8_t((b & 0xCC) >> 2 | (b & 0x33) << 2);
    return uint8_t((b & 0xAA) >> 1 | (b & 0x55) << 1);
}

// Header problems use code 157, a damaged track 154.
Failure Bad(int code, std::string message) { return Failure{code, "HFE image: " + std::move(message)}; }

struct Cyl {
    uint64_t offset;   // bytes from the start of the file
    uint32_t length;   // both sides together
};

class Hfe final : public Capture {
public:
    Hfe(const uint8_t* data, bool v3, unsigned sides, double cellNs, std::vector<Cyl> cyls)
        : data_(data), v3_(v3), sides_(sides), cellNs_(cellNs), cyls_(std::move(cyls)) {}
    // Tracks are numbered cylinder by cylinder, side within cylinder: with 2 sides, track 5 is
    // cylinder 2 side 1.
    size_t TrackCount() const override { return cyls_.size() * sides_; }
    void Position(size_t i, unsigned& cylinder, unsigned& head) const override {
        cylinder = unsigned(i / sides_);
        head = unsigned(i % sides_);
    }
    bool Read(size_t i, Track& out, Failure& why) const override {
        out.Clear();
        Position(i, out.cylinder, out.head);
        const Cyl& c = cyls_[i / sides_];
        // The side's bytes, gathered from the halves of the cylinder's blocks.
        std::vector<uint8_t> bytes;
        // Each side holds half the cylinder's length, in the first (side 0) or second (side 1) 256
        // bytes of each 512-byte block; the last block may be partly used.
        uint32_t remaining = c.length / 2;
        bytes.reserve(remaining);
        for (uint64_t blk = c.offset; remaining > 0; blk += 512) {
            uint32_t n = std::min<uint32_t>(256, remaining);
            const uint8_t* p = data_ + blk + out.head * 256;
            bytes.insert(bytes.end(), p, p + n);
            remaining -= n;
        }
        out.cellNs = cellNs_;
        out.cells.reserve(bytes.size() * 8);
        // Emits a byte's cells from the top bit down, dropping the first skip of them.
        auto put = [&](uint8_t msbFirst, unsigned skip) {
            for (int b = 7 - int(skip); b >= 0; --b) out.cells.push_back((msbFirst >> b) & 1);
        };
        // Weak cells come from a generator with a fixed seed, restarted on every Read, so the same
        // track reads the same each time.
        uint32_t random = 0x2545F491;
        auto noise = [&] {
            random = random * 1103515245 + 12345;
            return uint8_t(random >> 16);
        };
        const std::string name = "cylinder " + std::to_string(out.cylinder) + " side " + std::to_string(out.head);
        for (size_t k = 0; k < bytes.size(); ++k) {
            uint8_t b = Reverse(bytes[k]);
            // Version 1 streams, and bytes whose reversed high nibble is not 0xF, are plain cells.
            if (!v3_ || (b & 0xF0) != 0xF0) {
                put(b, 0);
                continue;
            }
            switch (b) {
            case 0xF0:   // no operation
            case 0xF1:   // the index lies here
                break;
            case 0xF2:   // a new cell rate
                // An opcode whose operand would lie past the track's end ends the track without an
                // error.
                if (k + 1 >= bytes.size()) return true;   // cut off at the end of the track: the cells so far count
                if (Reverse(bytes[++k]) == 0) {
                    why = Bad(154, name + ": a cell rate of 0");
                    return false;
                }
                // Only a rate set before the first cell becomes the track's cellNs, since a Track
                // has one cell time; later ones are passed over.
                if (out.cells.empty()) out.cellNs = Reverse(bytes[k]) * 1000.0 / 36.0;
                break;
            case 0xF3: {   // the next byte's first n cells are skipped
                if (k + 2 >= bytes.size()) return true;
                unsigned n = Reverse(bytes[++k]);
                // n must be 1 to 7, so at least one cell of the next byte is kept.
                if (n == 0 || n >= 8) {
                    why = Bad(154, name + ": a skip of " + std::to_string(n) + " cells");
                    return false;
                }
                uint8_t d = Reverse(bytes[++k]);
                // When the data byte is itself the weak-cells opcode, random cells are put in its
                // place.
                put(d == 0xF4 ? noise() : d, n);
                break;
            }
            case 0xF4:   // weak cells
                put(noise(), 0);
                break;
            default:
                why = Bad(154, name + ": an unknown opcode");
                return false;
            }
        }
        return true;
    }

private:
    const uint8_t* data_;
    bool v3_;
    unsigned sides_;
    double cellNs_;
    std::vector<Cyl> cyls_;
};

}  // namespace

std::unique_ptr<Capture> OpenHfe(const uint8_t* data, size_t size, Failure& why) {
    if (size < 512) {
        why = Bad(157, "shorter than its header");
        return nullptr;
    }
    bool v3 = std::memcmp(data, "HXCHFEV3", 8) == 0;
    if (!v3 && std::memcmp(data, "HXCPICFE", 8) != 0) {
        why = Bad(157, "no HFE header");
        return nullptr;
    }
    const unsigned revision = data[8], tracks = data[9], sides = data[10], rate = Le16(data + 12);
    // The track list's position is stored in 512-byte blocks.
    const uint64_t list = uint64_t(Le16(data + 0x12)) * 512;
    if (revision > 1 || tracks == 0 || (sides != 1 && sides != 2)) {
        why = Bad(157, "a header of revision " + std::to_string(revision) + ", " + std::to_string(tracks) +
                           " tracks, " + std::to_string(sides) + " sides");
        return nullptr;
    }
    if (rate == 0) {
        why = Bad(157, "a bit rate of 0");
        return nullptr;
    }
    // In 64 bits: the list may not start inside the header, and its 4-byte entries, one per
    // cylinder, must lie inside the file.
    if (list < 512 || list + 4ull * tracks > size) {
        why = Bad(157, "the track list lies beyond the end of the file (a truncated image?)");
        return nullptr;
    }
    std::vector<Cyl> cyls;
    for (unsigned t = 0; t < tracks; ++t) {
        const uint8_t* e = data + list + 4 * t;
        uint64_t offset = uint64_t(Le16(e)) * 512;
        uint32_t length = Le16(e + 2);
        // Each side's bytes fill 256-byte halves of 512-byte blocks: a length of 12500 gives 6250
        // per side, 25 blocks, so the cylinder ends 12800 bytes past its offset.
        uint64_t end = offset + (uint64_t(length / 2) + 255) / 256 * 512;
        // An odd length cannot be split evenly between the two halves.
        if (offset < 1024 || (length & 1) || end > size) {
            why = Bad(157, "cylinder " + std::to_string(t) + " lies beyond the end of the file (a truncated image?)");
            return nullptr;
        }
        cyls.push_back(Cyl{offset, length});
    }
    // The cell time in ns from the header's rate: a rate of 250 gives 1,000,000 / 500 = 2000 ns.
    return std::make_unique<Hfe>(data, v3, sides, 1'000'000.0 / (2.0 * rate), std::move(cyls));
}

// Only the leading magic decides; a buffer shorter than a magic gives None.
Kind Detect(const uint8_t* head, size_t size) {
    if (size >= 3 && std::memcmp(head, "SCP", 3) == 0) return Kind::Scp;
    if (size >= 8 && (std::memcmp(head, "HXCPICFE", 8) == 0 || std::memcmp(head, "HXCHFEV3", 8) == 0)) return Kind::Hfe;
    return Kind::None;
}

// Each reader checks the rest of the file itself; content of no known kind fails with code 157.
std::unique_ptr<Capture> Open(const uint8_t* data, size_t size, Failure& why) {
    switch (Detect(data, size)) {
    case Kind::Scp: return OpenScp(data, size, why);
    case Kind::Hfe: return OpenHfe(data, size, why);
    case Kind::None: break;
    }
    why = Failure{157, "not a flux capture"};
    return nullptr;
}

}  // namespace media::flux
