// A flux capture turned into a raw sector image: every track decoded (in
// parallel), the geometry found from the decoded ID fields, each sector taken
// from the first revolution whose CRC holds. A sector that no revolution gives
// intact is zero-filled and listed as unreadable, never passed as clean.
#pragma once
#include <cstdint>
#include <string>
#include <vector>

#include "media/flux/capture.h"

namespace media::flux {

struct BadSector {
    unsigned cylinder = 0, head = 0, sector = 0;
    bool operator==(const BadSector&) const = default;
};

struct Image {
    std::vector<uint8_t> bytes;   // cylinder by cylinder, head by head, sector by sector
    unsigned cylinders = 0, heads = 0, sectors = 0, sectorSize = 0, firstSector = 1;
    std::vector<BadSector> unreadable;
    bool doubleStepped = false;   // a 40-track diskette read in an 80-track drive
    std::vector<std::string> notes;   // the capture reader's notes (see Capture::Notes)
    // "n sectors unreadable (c/h/s, ...)" or empty.
    std::string Summary() const;
};

// How many different readings of a capture there are (see Decode's attempt).
constexpr unsigned Attempts = 3;

// Decodes a capture; false and the reason when no diskette can be made of it.
// threads 0: as many as the machine has, at most 4. attempt 0 is the usual
// reading; 1 and 2 read the flux again with other settings of the loop that
// follows it (for a second try at sectors the usual reading lost).
bool Decode(const Capture& capture, Image& out, Failure& why, unsigned threads = 0, unsigned attempt = 0);
// The same from a capture file's bytes.
bool Decode(const uint8_t* data, size_t size, Image& out, Failure& why, unsigned threads = 0,
            unsigned attempt = 0);

}  // namespace media::flux
