// Decoding of IBM-style MFM and FM tracks: flux intervals to bit cells through a
// phase-locked loop, then cells to sectors by their address marks and CRCs.
#pragma once
#include <cstddef>
#include <cstdint>
#include <vector>

namespace media::flux {

// CRC-16 (polynomial 0x1021, MSB first, no final XOR) continued from crc.
uint16_t Crc16(const uint8_t* data, size_t size, uint16_t crc = 0xFFFF);

struct Pll {
    double periodAdjust = 0.05;   // share of the phase error that corrects the cell period
    double phaseAdjust = 0.60;    // share of the phase error corrected at once
    double range = 0.10;          // how far the period may leave the nominal cell
};

// Cells (one byte each, 0 or 1) from flux intervals in ns at a nominal cell
// time. Appends to cells; stops (returning false) once cells would exceed limit.
bool FluxToCells(const uint32_t* flux, size_t count, double cellNs, const Pll& pll, std::vector<uint8_t>& cells,
                 size_t limit);

// One sector found on a track: its ID field (with a good CRC) and its data,
// when a data field followed whose CRC holds.
struct Sector {
    uint8_t cylinder = 0, head = 0, id = 0, sizeCode = 0;
    size_t at = 0;          // cell position of the ID mark
    bool dataGood = false;
    bool deleted = false;   // a deleted-data mark
    std::vector<uint8_t> data;
};

// The sectors of a cell stream, in the order found. Data fields whose CRC fails
// come back with dataGood false (and their bytes); ID fields with a bad CRC are left out.
std::vector<Sector> DecodeMfm(const uint8_t* cells, size_t count);
// The same for FM (single density): marks are data bytes with a clock of C7
// (D7 for the index mark), the CRC covers the mark and the field.
std::vector<Sector> DecodeFm(const uint8_t* cells, size_t count);
// Amiga (trackdisk) sectors: 512 bytes each after a double 0x4489 sync, odd
// and even data bits apart, checked by their XOR checksums. The track number
// of the info field gives cylinder (track / 2) and head (track % 2); the
// sector number is the id; the size code is 2.
std::vector<Sector> DecodeAmiga(const uint8_t* cells, size_t count);

// The largest sector read (size code 6, 8 KB); larger codes are not read.
constexpr unsigned MaxSizeCode = 6;

}  // namespace media::flux
