// MFM decoding (see mfm.h).
#include "media/flux/mfm.h"

#include <algorithm>
#include <array>

namespace media::flux {

namespace {

constexpr std::array<uint16_t, 256> MakeTable() {
    std::array<uint16_t, 256> t{};
    for (unsigned i = 0; i < 256; ++i) {
        uint16_t c = uint16_t(i << 8);
        for (int b = 0; b < 8; ++b) c = uint16_t(c & 0x8000 ? (c << 1) ^ 0x1021 : c << 1);
        t[i] = c;
    }
    return t;
}
constexpr std::array<uint16_t, 256> CrcTable = MakeTable();

constexpr uint16_t SyncA1 = 0x4489;   // A1 with a missing clock
constexpr uint8_t IdMark = 0xFE, DataMark = 0xFB, DeletedMark = 0xF8;

// The data byte of the 16 cells from p (data cells are the odd ones).
inline uint8_t ByteAt(const uint8_t* c) {
    return uint8_t(c[1] << 7 | c[3] << 6 | c[5] << 5 | c[7] << 4 | c[9] << 3 | c[11] << 2 | c[13] << 1 | c[15]);
}

// The 16 cells of an FM byte: clock and data bits interleaved, clock first.
constexpr uint16_t FmCells(uint8_t clock, uint8_t data) {
    uint16_t w = 0;
    for (int b = 7; b >= 0; --b) w = uint16_t(w << 2 | ((clock >> b) & 1) << 1 | ((data >> b) & 1));
    return w;
}

uint16_t Word(const uint8_t* c) {
    uint16_t w = 0;
    for (int k = 0; k < 16; ++k) w = uint16_t(w << 1 | c[k]);
    return w;
}

}  // namespace

uint16_t Crc16(const uint8_t* data, size_t size, uint16_t crc) {
    for (size_t i = 0; i < size; ++i) crc = uint16_t((crc << 8) ^ CrcTable[(crc >> 8) ^ data[i]]);
    return crc;
}

bool FluxToCells(const uint32_t* flux, size_t count, double cellNs, const Pll& pll, std::vector<uint8_t>& cells,
                 size_t limit) {
    const double centre = cellNs, low = cellNs * (1 - pll.range), high = cellNs * (1 + pll.range);
    // Room for every cell the flux can make at the shortest period, written in
    // place: the buffer is sized once (and kept by the caller from track to track).
    uint64_t total = 0;
    for (size_t i = 0; i < count; ++i) total += flux[i];
    const size_t start = cells.size();
    const size_t room = size_t(std::min<uint64_t>(limit - std::min(limit, start), total / low + count + 2));
    cells.resize(start + room);
    uint8_t* out = cells.data() + start;
    size_t n = 0;
    double clock = cellNs, t = 0;
    for (size_t i = 0; i < count; ++i) {
        t += flux[i];
        if (t < clock / 2) continue;   // a glitch: merged with the next interval
        unsigned zeros = 0;
        while (t - clock >= clock / 2) {
            if (n >= room) return cells.resize(start + n), false;
            out[n++] = 0;
            t -= clock;
            ++zeros;
        }
        if (n >= room) return cells.resize(start + n), false;
        out[n++] = 1;
        t -= clock;
        // t is now the phase error; most of it is corrected at once.
        if (zeros <= 3)
            clock += t * pll.periodAdjust;
        else
            clock += (centre - clock) * pll.periodAdjust;
        clock = clock < low ? low : clock > high ? high : clock;
        t *= 1 - pll.phaseAdjust;
    }
    cells.resize(start + n);
    return true;
}

std::vector<Sector> DecodeMfm(const uint8_t* cells, size_t count) {
    std::vector<Sector> out;
    uint16_t shift = 0;
    // The last good ID field and where it ended: a data field belongs to it
    // when it starts within the usual gap (with room for generous gaps).
    const Sector* id = nullptr;
    size_t idEnd = 0;
    constexpr size_t DataWindow = 80 * 16;
    for (size_t i = 0; i < count; ++i) {
        shift = uint16_t(shift << 1 | cells[i]);
        if (shift != SyncA1) continue;
        // Past the syncs (one to three, more are tolerated) to the mark byte.
        size_t p = i + 1;
        while (p + 16 <= count && ByteAt(cells + p) == 0xA1) {
            if (Word(cells + p) != SyncA1) break;
            p += 16;
        }
        if (p + 16 > count) break;
        const uint8_t mark = ByteAt(cells + p);
        const uint8_t sync[4] = {0xA1, 0xA1, 0xA1, mark};
        const uint16_t start = Crc16(sync, 4);
        p += 16;
        if (mark == IdMark) {
            if (p + 6 * 16 > count) break;
            uint8_t f[6];
            for (int k = 0; k < 6; ++k) f[k] = ByteAt(cells + p + 16 * k);
            if (Crc16(f, 6, start) != 0) continue;
            Sector s;
            s.cylinder = f[0];
            s.head = f[1];
            s.id = f[2];
            s.sizeCode = f[3];
            s.at = i;
            out.push_back(std::move(s));
            id = &out.back();
            idEnd = p + 6 * 16;
            i = idEnd - 1;
            shift = 0;
        } else if (mark == DataMark || mark == DeletedMark || mark == 0xF9 || mark == 0xFA) {
            if (id == nullptr || i > idEnd + DataWindow || id->sizeCode > MaxSizeCode || !id->data.empty()) continue;
            const size_t bytes = size_t(128) << id->sizeCode;
            if (p + (bytes + 2) * 16 > count) break;
            Sector& s = out.back();
            s.data.resize(bytes);
            for (size_t k = 0; k < bytes; ++k) s.data[k] = ByteAt(cells + p + 16 * k);
            uint8_t crc[2] = {ByteAt(cells + p + 16 * bytes), ByteAt(cells + p + 16 * (bytes + 1))};
            s.dataGood = Crc16(crc, 2, Crc16(s.data.data(), bytes, start)) == 0;
            s.deleted = mark == DeletedMark;
            id = nullptr;
            if (s.dataGood) {
                i = p + (bytes + 2) * 16 - 1;
                shift = 0;
            }
        }
    }
    return out;
}

std::vector<Sector> DecodeFm(const uint8_t* cells, size_t count) {
    constexpr uint16_t IdRaw = FmCells(0xC7, IdMark);
    constexpr uint16_t DataRaw[] = {FmCells(0xC7, 0xF8), FmCells(0xC7, 0xF9), FmCells(0xC7, 0xFA), FmCells(0xC7, 0xFB)};
    std::vector<Sector> out;
    uint16_t shift = 0;
    bool haveId = false;
    size_t idEnd = 0;
    constexpr size_t DataWindow = 60 * 16;
    for (size_t i = 0; i < count; ++i) {
        shift = uint16_t(shift << 1 | cells[i]);
        const size_t p = i + 1;   // the field after the mark
        if (shift == IdRaw) {
            if (p + 6 * 16 > count) break;
            uint8_t f[7] = {IdMark};
            for (int k = 0; k < 6; ++k) f[1 + k] = ByteAt(cells + p + 16 * k);
            if (Crc16(f, 7) != 0) continue;
            Sector s;
            s.cylinder = f[1];
            s.head = f[2];
            s.id = f[3];
            s.sizeCode = f[4];
            s.at = i;
            out.push_back(std::move(s));
            haveId = true;
            idEnd = p + 6 * 16;
            i = idEnd - 1;
            shift = 0;
            continue;
        }
        int mark = -1;
        for (int k = 0; k < 4; ++k)
            if (shift == DataRaw[k]) mark = 0xF8 + k;
        if (mark < 0 || !haveId || i > idEnd + DataWindow) continue;
        Sector& s = out.back();
        haveId = false;
        if (s.sizeCode > MaxSizeCode || !s.data.empty()) continue;
        const size_t bytes = size_t(128) << s.sizeCode;
        if (p + (bytes + 2) * 16 > count) break;
        s.data.resize(bytes);
        for (size_t k = 0; k < bytes; ++k) s.data[k] = ByteAt(cells + p + 16 * k);
        const uint8_t m = uint8_t(mark);
        uint8_t crc[2] = {ByteAt(cells + p + 16 * bytes), ByteAt(cells + p + 16 * (bytes + 1))};
        s.dataGood = Crc16(crc, 2, Crc16(s.data.data(), bytes, Crc16(&m, 1))) == 0;
        s.deleted = m == DeletedMark;
        if (s.dataGood) {
            i = p + (bytes + 2) * 16 - 1;
            shift = 0;
        }
    }
    return out;
}

namespace {

// The raw (cell) long at cell position p: 32 cells, MSB first.
uint32_t RawLong(const uint8_t* c) {
    uint32_t v = 0;
    for (int k = 0; k < 32; ++k) v = v << 1 | c[k];
    return v;
}

}  // namespace

std::vector<Sector> DecodeAmiga(const uint8_t* cells, size_t count) {
    constexpr uint32_t Sync = 0x44894489;
    constexpr size_t SectorCells = (0x440 - 8) * 8;   // from the end of the sync to the next sector
    std::vector<Sector> out;
    uint32_t shift = 0;
    for (size_t i = 0; i < count; ++i) {
        shift = shift << 1 | cells[i];
        if (shift != Sync) continue;
        const uint8_t* c = cells + i + 1;
        if (i + 1 + SectorCells > count) break;
        // Raw longs: 8 bytes info, 32 label, 8 header sum, 8 data sum, 1024 data.
        auto raw = [&](size_t byte) { return RawLong(c + byte * 8); };
        auto decode = [&](size_t odd, size_t even) {
            return ((raw(odd) & 0x55555555u) << 1) | (raw(even) & 0x55555555u);
        };
        const uint32_t info = decode(0, 4);
        uint32_t sum = 0;
        for (size_t b = 0; b < 40; b += 4) sum ^= raw(b);
        if ((sum & 0x55555555u) != decode(40, 44) || (info >> 24) != 0xFF) continue;
        Sector s;
        const unsigned track = (info >> 16) & 0xFF;
        s.cylinder = uint8_t(track / 2);
        s.head = uint8_t(track % 2);
        s.id = uint8_t(info >> 8);
        s.sizeCode = 2;
        s.at = i;
        sum = 0;
        for (size_t b = 56; b < 56 + 1024; b += 4) sum ^= raw(b);
        s.dataGood = (sum & 0x55555555u) == decode(48, 52);
        s.data.resize(512);
        for (size_t k = 0; k < 512; ++k) {   // odd bits from the first half, even bits from the second
            uint8_t o = 0, e = 0;
            for (int b = 0; b < 4; ++b) {
                o = uint8_t(o << 1 | c[(56 + k) * 8 + 2 * b + 1]);
                e = uint8_t(e << 1 | c[(56 + 512 + k) * 8 + 2 * b + 1]);
            }
            s.data[k] = 0;
            for (int b = 3; b >= 0; --b) s.data[k] = uint8_t(s.data[k] << 2 | ((o >> b) & 1) << 1 | ((e >> b) & 1));
        }
        out.push_back(std::move(s));
        if (out.back().dataGood) {
            i += SectorCells;
            shift = 0;
        }
    }
    return out;
}

}  // namespace media::flux
