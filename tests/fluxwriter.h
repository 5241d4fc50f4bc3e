// Test-side writers of flux captures: an IBM MFM track encoder, flux made
// from its cells with speed variation and jitter, and .scp and .hfe (v1, v3)
// files built from them. Independent of the reader: written from the track
// layout and the container descriptions, byte by byte.
#pragma once
#include <cmath>
#include <cstdint>
#include <random>
#include <string>
#include <vector>

namespace fluxwriter {

using Cells = std::vector<uint8_t>;   // one byte per cell, 0 or 1

inline uint16_t Crc(const std::vector<uint8_t>& bytes) {
    uint16_t crc = 0xFFFF;
    for (uint8_t b : bytes)
        for (int i = 7; i >= 0; --i) {
            bool bit = ((crc >> 15) ^ (b >> i)) & 1;
            crc = uint16_t(crc << 1);
            if (bit) crc ^= 0x1021;
        }
    return crc;
}

struct Mfm {
    Cells cells;
    int prev = 0;
    void Byte(uint8_t b) {
        for (int i = 7; i >= 0; --i) {
            int d = (b >> i) & 1;
            cells.push_back(uint8_t(!prev && !d));
            cells.push_back(uint8_t(d));
            prev = d;
        }
    }
    void Bytes(uint8_t b, int n) {
        for (int i = 0; i < n; ++i) Byte(b);
    }
    void Raw(uint16_t w) {
        for (int i = 15; i >= 0; --i) cells.push_back((w >> i) & 1);
        prev = w & 1;
    }
};

struct Layout {
    unsigned sectors = 18, sizeCode = 2;
    double cellNs = 1000;          // 500 kbit/s
    double revolutionNs = 200e6;   // 300 rpm
    size_t CellsPerRev() const { return size_t(revolutionNs / cellNs) / 16 * 16; }
};

// One track's cells from the index: gap, index mark, then each sector's ID
// and data field. A sector whose id is in `spoiled` gets a damaged byte after
// its CRC was computed.
inline Cells EncodeTrack(const Layout& l, unsigned cyl, unsigned head, const uint8_t* data,
                         const std::vector<unsigned>& spoiled = {}) {
    Mfm m;
    const size_t size = size_t(128) << l.sizeCode;
    m.Bytes(0x4E, 80);
    m.Bytes(0x00, 12);
    for (int i = 0; i < 3; ++i) m.Raw(0x5224);
    m.Byte(0xFC);
    m.Bytes(0x4E, 50);
    for (unsigned s = 0; s < l.sectors; ++s) {
        const unsigned id = s + 1;
        m.Bytes(0x00, 12);
        std::vector<uint8_t> field = {0xA1, 0xA1, 0xA1, 0xFE, uint8_t(cyl), uint8_t(head), uint8_t(id), uint8_t(l.sizeCode)};
        uint16_t crc = Crc(field);
        for (int i = 0; i < 3; ++i) m.Raw(0x4489);
        for (size_t i = 3; i < field.size(); ++i) m.Byte(field[i]);
        m.Byte(uint8_t(crc >> 8));
        m.Byte(uint8_t(crc));
        m.Bytes(0x4E, 22);
        m.Bytes(0x00, 12);
        field = {0xA1, 0xA1, 0xA1, 0xFB};
        field.insert(field.end(), data + s * size, data + (s + 1) * size);
        crc = Crc(field);
        for (unsigned bad : spoiled)
            if (bad == id) field[4 + 100] ^= 0x5A;
        for (int i = 0; i < 3; ++i) m.Raw(0x4489);
        for (size_t i = 3; i < field.size(); ++i) m.Byte(field[i]);
        m.Byte(uint8_t(crc >> 8));
        m.Byte(uint8_t(crc));
        m.Bytes(0x4E, l.sectors > 15 ? 54 : 84);
    }
    while (m.cells.size() < l.CellsPerRev()) m.Byte(0x4E);
    m.cells.resize(l.CellsPerRev());
    return m.cells;
}

// One FM track (single density) from the index: each byte as clock and data
// cells, the marks with their missing clocks.
inline Cells EncodeFmTrack(const Layout& l, unsigned cyl, unsigned head, const uint8_t* data) {
    Cells cells;
    auto byte = [&](uint8_t d, uint8_t clock = 0xFF) {
        for (int i = 7; i >= 0; --i) {
            cells.push_back((clock >> i) & 1);
            cells.push_back((d >> i) & 1);
        }
    };
    auto bytes = [&](uint8_t d, int n) {
        for (int i = 0; i < n; ++i) byte(d);
    };
    const size_t size = size_t(128) << l.sizeCode;
    bytes(0xFF, 40);
    bytes(0x00, 6);
    byte(0xFC, 0xD7);
    bytes(0xFF, 26);
    for (unsigned s = 0; s < l.sectors; ++s) {
        bytes(0x00, 6);
        std::vector<uint8_t> field = {0xFE, uint8_t(cyl), uint8_t(head), uint8_t(s + 1), uint8_t(l.sizeCode)};
        uint16_t crc = Crc(field);
        byte(0xFE, 0xC7);
        for (size_t i = 1; i < field.size(); ++i) byte(field[i]);
        byte(uint8_t(crc >> 8));
        byte(uint8_t(crc));
        bytes(0xFF, 11);
        bytes(0x00, 6);
        field = {0xFB};
        field.insert(field.end(), data + s * size, data + (s + 1) * size);
        crc = Crc(field);
        byte(0xFB, 0xC7);
        for (size_t i = 1; i < field.size(); ++i) byte(field[i]);
        byte(uint8_t(crc >> 8));
        byte(uint8_t(crc));
        bytes(0xFF, 27);
    }
    while (cells.size() < l.CellsPerRev()) byte(0xFF);
    cells.resize(l.CellsPerRev());
    return cells;
}

// One Amiga track: a gap, then its sectors back to back from `first` on
// (wrapping), each with odd and even data bits apart and its checksums.
inline Cells EncodeAmigaTrack(const Layout& l, unsigned track, const uint8_t* data, unsigned first = 3) {
    Mfm m;
    auto bits = [&](const std::vector<uint8_t>& block) {   // odd bits of every byte, then even ones
        for (int half = 0; half < 2; ++half)
            for (uint8_t byte : block)
                for (int b = 7 - half; b >= 0; b -= 2) {
                    int d = (byte >> b) & 1;
                    m.cells.push_back(uint8_t(!m.prev && !d));
                    m.cells.push_back(uint8_t(d));
                    m.prev = d;
                }
    };
    auto be = [](uint32_t v) { return std::vector<uint8_t>{uint8_t(v >> 24), uint8_t(v >> 16), uint8_t(v >> 8), uint8_t(v)}; };
    auto sum = [](const std::vector<uint8_t>& block) {
        uint32_t c = 0;
        for (size_t i = 0; i < block.size(); i += 4)
            c ^= uint32_t(block[i]) << 24 | uint32_t(block[i + 1]) << 16 | uint32_t(block[i + 2]) << 8 | block[i + 3];
        return (c ^ (c >> 1)) & 0x55555555u;
    };
    m.Bytes(0x00, 300);
    for (unsigned k = 0; k < l.sectors; ++k) {
        const unsigned s = (first + k) % l.sectors;
        m.Bytes(0x00, 2);
        m.Raw(0x4489);
        m.Raw(0x4489);
        std::vector<uint8_t> info = be(0xFF000000u | track << 16 | s << 8 | (l.sectors - k));
        std::vector<uint8_t> label(16, 0), payload(data + s * 512, data + (s + 1) * 512);
        std::vector<uint8_t> head = info;
        head.insert(head.end(), label.begin(), label.end());
        bits(info);
        bits(label);
        bits(be(sum(head)));
        bits(be(sum(payload)));
        bits(payload);
    }
    while (m.cells.size() < l.CellsPerRev()) m.Byte(0x00);
    m.cells.resize(l.CellsPerRev());
    return m.cells;
}

// Flux intervals (ns) of cells, at a speed factor (1.03 = 3 % slow) that
// drifts by a further ±1 % along the stream, each transition jittered by up
// to ±jitterNs.
inline std::vector<uint32_t> ToFlux(const Cells& cells, double cellNs, double speed, double jitterNs, std::mt19937& rng) {
    std::vector<uint32_t> out;
    out.reserve(cells.size() / 2);
    uint32_t seed = rng();
    double pending = 0, last = 0, cell = cellNs * speed;
    for (size_t i = 0; i < cells.size(); ++i) {
        if (i % 256 == 0) cell = cellNs * speed * (1 + 0.01 * std::sin(double(i) * 6.283 / double(cells.size())));
        pending += cell;
        if (cells[i]) {
            seed = seed * 1664525u + 1013904223u;
            double j = jitterNs * (double(seed >> 8) / double(1u << 23) - 1);
            out.push_back(uint32_t(std::lround(pending + j - last)));
            last = j;
            pending = 0;
        }
    }
    return out;
}

// The time ToFlux's cells take (the same speed variation): a revolution's
// time from index to index, beyond its last transition.
inline double Duration(const Cells& cells, double cellNs, double speed) {
    double total = 0, cell = 0;
    for (size_t i = 0; i < cells.size(); ++i) {
        if (i % 256 == 0) cell = cellNs * speed * (1 + 0.01 * std::sin(double(i) * 6.283 / double(cells.size())));
        total += cell;
    }
    return total;
}

struct CaptureTrack {
    unsigned cyl = 0, head = 0;
    std::vector<std::vector<uint32_t>> revs;   // flux ns per revolution
    std::vector<double> indexNs{};             // index to index per revolution (at least the flux's sum); none: that sum
};

inline void Put32(std::string& s, size_t at, uint32_t v) {
    for (int i = 0; i < 4; ++i) s[at + i] = char(v >> (8 * i));
}

// A .scp file (25 ns samples, index-cued, both sides).
inline std::string WriteScp(const std::vector<CaptureTrack>& tracks, unsigned revs) {
    std::string f(0x2B0, '\0');
    size_t total = f.size();
    for (const CaptureTrack& t : tracks)
        for (const auto& r : t.revs) total += 16 + 12 * revs + 2 * r.size();
    f.reserve(total + total / 64);
    f.replace(0, 3, "SCP");
    f[3] = 0x19;
    f[4] = 0x33;
    f[5] = char(revs);
    f[6] = 0;
    f[8] = 0x01;
    for (const CaptureTrack& t : tracks) {
        unsigned index = t.cyl * 2 + t.head;
        size_t tdh = f.size();
        Put32(f, 0x10 + 4 * index, uint32_t(tdh));
        f[7] = char(std::max<unsigned>(uint8_t(f[7]), index));
        f += "TRK";
        f += char(index);
        f.append(12 * revs, '\0');
        for (unsigned r = 0; r < revs; ++r) {
            size_t dataAt = f.size();
            uint32_t words = 0, ticksTotal = 0;
            double nsTotal = 0;
            for (uint32_t ns : t.revs[r]) {
                nsTotal += ns;
                uint32_t ticks = (ns + 12) / 25;
                ticksTotal += ticks;
                while (ticks >= 65536) {
                    f += '\0';
                    f += '\0';
                    ticks -= 65536;
                    ++words;
                }
                if (ticks == 0) ticks = 1;
                f.push_back(char(ticks >> 8));
                f.push_back(char(ticks & 0xFF));
                ++words;
            }
            // The index time counts in the same samples as the flux: the
            // time after the last transition is added to their sum.
            Put32(f, tdh + 4 + 12 * r,
                  ticksTotal + (r < t.indexNs.size() ? uint32_t(std::lround((t.indexNs[r] - nsTotal) / 25)) : 0));
            Put32(f, tdh + 8 + 12 * r, words);
            Put32(f, tdh + 12 + 12 * r, uint32_t(dataAt - tdh));
        }
    }
    uint32_t sum = 0;
    for (size_t i = 0x10; i < f.size(); ++i) sum += uint8_t(f[i]);
    Put32(f, 0x0C, sum);
    return f;
}

inline uint8_t Reverse(uint8_t b) {
    uint8_t r = 0;
    for (int i = 0; i < 8; ++i) r = uint8_t(r | (((b >> i) & 1) << (7 - i)));
    return r;
}

// The stored bytes of one side: v1 cells packed 8 a byte (earliest in bit 0);
// v3 the same with an index and bit-rate opcode at the start, and every byte
// that would read as an opcode sent as a skip of one cell instead.
inline std::string HfeSide(const Cells& cells, bool v3, uint8_t rateOperand) {
    std::string out;
    auto byteAt = [&](size_t p, size_t n) {
        uint8_t b = 0;
        for (size_t k = 0; k < n; ++k) b = uint8_t(b << 1 | (p + k < cells.size() ? cells[p + k] : 0));
        return b;
    };
    if (v3) {
        out += char(Reverse(0xF1));
        out += char(Reverse(0xF2));
        out += char(Reverse(rateOperand));
    }
    for (size_t p = 0; p < cells.size();) {
        uint8_t b = byteAt(p, 8);
        if (v3 && (b & 0xF0) == 0xF0) {
            out += char(Reverse(0xF3));
            out += char(Reverse(1));
            out += char(Reverse(byteAt(p, 7)));   // first cell skipped: 7 cells of the stream
            p += 7;
            continue;
        }
        out += char(Reverse(b));
        p += 8;
        if (v3 && p % 4096 == 0) out += char(Reverse(0xF0));   // a no-operation now and then
    }
    return out;
}

// An .hfe file (v1 or v3) of tracks given as cells per cylinder and side.
inline std::string WriteHfe(const std::vector<std::vector<Cells>>& cyls, bool v3, unsigned rateKbit) {
    const unsigned sides = unsigned(cyls[0].size());
    std::string f(1024, '\xFF');
    f.replace(0, 8, v3 ? "HXCHFEV3" : "HXCPICFE");
    f[8] = 0;
    f[9] = char(cyls.size());
    f[10] = char(sides);
    f[11] = 0;
    f[12] = char(rateKbit & 0xFF);
    f[13] = char(rateKbit >> 8);
    f[14] = f[15] = 0;
    f[16] = 0x07;
    f[17] = 1;
    f[18] = 1;
    f[19] = 0;
    for (size_t c = 0; c < cyls.size(); ++c) {
        std::vector<std::string> s;
        size_t len = 0;
        for (unsigned h = 0; h < 2; ++h) {
            s.push_back(h < sides ? HfeSide(cyls[c][h], v3, uint8_t(36000 / (2 * rateKbit))) : std::string());
            len = std::max(len, s.back().size());
        }
        for (auto& side : s) side.resize(len, v3 ? char(Reverse(0xF0)) : char(0x55));
        size_t block = f.size() / 512;
        f[512 + 4 * c] = char(block & 0xFF);
        f[512 + 4 * c + 1] = char(block >> 8);
        f[512 + 4 * c + 2] = char((2 * len) & 0xFF);
        f[512 + 4 * c + 3] = char((2 * len) >> 8);
        for (size_t at = 0; at < len; at += 256) {
            std::string blk(512, char(0x55));
            for (unsigned h = 0; h < 2; ++h) blk.replace(h * 256, std::min<size_t>(256, len - at), s[h].substr(at, 256));
            f += blk;
        }
    }
    return f;
}

// A KryoFlux stream of one track side: its hardware description with the
// sample clock, an index block before each revolution and after the last,
// the flux in the shortest block that holds each value (overflow blocks for
// long ones), the end of the stream and of the file.
inline std::string WriteStream(const std::vector<std::vector<uint32_t>>& revs) {
    const double sck = 18432000.0 * 73 / 14 / 4;
    std::string s;
    uint32_t isb = 0;
    auto le32 = [](uint32_t v) {
        std::string o(4, '\0');
        for (int i = 0; i < 4; ++i) o[i] = char(v >> (8 * i));
        return o;
    };
    auto oob = [&](uint8_t type, const std::string& payload) {
        s += '\x0D';
        s += char(type);
        s += char(payload.size() & 0xFF);
        s += char(payload.size() >> 8);
        s += payload;
    };
    oob(0x04, std::string("name=test writer, version=1.0, sck=24027428.5714285, ick=3003428.5714285625") + '\0');
    oob(0x01, le32(0) + le32(0));
    auto isbByte = [&](uint8_t b) {
        s += char(b);
        ++isb;
    };
    for (const auto& rev : revs) {
        oob(0x02, le32(isb) + le32(0) + le32(0));
        for (uint32_t ns : rev) {
            uint64_t ticks = uint64_t(double(ns) * sck / 1e9 + 0.5);
            while (ticks > 0xFFFF) {
                isbByte(0x0B);
                ticks -= 0x10000;
            }
            if (ticks >= 0x0E && ticks <= 0xFF) {
                isbByte(uint8_t(ticks));
            } else if (ticks < 0x800) {
                isbByte(uint8_t(ticks >> 8));
                isbByte(uint8_t(ticks));
            } else {
                isbByte(0x0C);
                isbByte(uint8_t(ticks >> 8));
                isbByte(uint8_t(ticks));
            }
        }
    }
    oob(0x02, le32(isb) + le32(0) + le32(0));
    oob(0x03, le32(isb) + le32(0));
    s += "\x0D\x0D\x0D\x0D";
    return s;
}

// A diskette's geometry, and captures of a raw image in it.
struct Geometry {
    int kb;
    unsigned cyls, heads, sectors;
    double cellNs, revNs;
};
const Geometry Hd144{1440, 80, 2, 18, 1000, 200e6};
const Geometry Dd720{720, 80, 2, 9, 2000, 200e6};
const Geometry Dd360{360, 40, 2, 9, 2000, 200e6};
const Geometry Hd12{1200, 80, 2, 15, 1000, 200e6 / 1.2};   // 360 rpm

inline Layout LayoutOf(const Geometry& g) { return Layout{g.sectors, 2, g.cellNs, g.revNs}; }

// The cells of every track; spoiled[(cyl*heads+head)] lists sector ids to damage.
struct Spoil {
    unsigned cyl, head, sector;
    bool everyRevolution;
};

inline std::vector<CaptureTrack> FluxTracks(const Geometry& g, const std::vector<uint8_t>& img, unsigned revs,
                                     const std::vector<Spoil>& spoils = {}, unsigned step = 1) {
    std::mt19937 rng(1234);
    const Layout l = LayoutOf(g);
    std::vector<CaptureTrack> out;
    for (unsigned c = 0; c < g.cyls; ++c)
        for (unsigned h = 0; h < g.heads; ++h) {
            const uint8_t* data = img.data() + (size_t(c) * g.heads + h) * g.sectors * 512;
            CaptureTrack t{c * step, h, {}};
            // Each track a few per cent off speed, some fast, some slow.
            const double speed = 1 + 0.04 * std::sin(double(c * 2 + h));
            const Cells clean = EncodeTrack(l, c, h, data);
            for (unsigned r = 0; r < revs; ++r) {
                std::vector<unsigned> bad;
                for (const Spoil& s : spoils)
                    if (s.cyl == c && s.head == h && (s.everyRevolution || r == 0)) bad.push_back(s.sector);
                const Cells cells = bad.empty() ? clean : EncodeTrack(l, c, h, data, bad);
                t.revs.push_back(ToFlux(cells, g.cellNs, speed, g.cellNs * 0.08, rng));
            }
            out.push_back(std::move(t));
        }
    return out;
}

}  // namespace fluxwriter
