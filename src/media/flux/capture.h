// Flux captures of diskettes (.scp, .hfe, KryoFlux streams): one reader per
// capture format behind one small interface. A reader only checks and cuts up the file; it
// hands out one track at a time, as flux intervals or as bit cells, and the
// decoding (media/flux/mfm.h) and the assembly into sectors
// (media/flux/image.h) happen elsewhere.
//
// Every reader checks each offset and count against the file before it reads,
// in 64-bit arithmetic, and bounds what one track may expand to, so that a
// damaged or hostile file ends in an error, never in a huge allocation.
#pragma once
#include <cstddef>
#include <cstdint>
#include <memory>
#include <string>
#include <vector>

namespace media::flux {

// A reader's or decoder's refusal: a DOS code (154 data error, 157 unknown
// medium) and one English line.
struct Failure {
    int code = 0;
    std::string message;
};

// The most a track may hold once expanded: flux intervals of all its
// revolutions, or bit cells. A real track holds a few hundred thousand.
constexpr size_t MaxTrackFlux = 8u << 20;
constexpr size_t MaxTrackCells = 16u << 20;
// Revolutions per track that are read (more are ignored).
constexpr unsigned MaxRevolutions = 16;

// One track side as captured.
struct Track {
    unsigned cylinder = 0;
    unsigned head = 0;
    // Flux: intervals between transitions in nanoseconds, all revolutions one
    // after the other; revStart[r] is the first interval of revolution r.
    std::vector<uint32_t> flux;
    std::vector<size_t> revStart;
    // The time from index to index of each revolution in ns, where the capture
    // keeps it (a revolution's flux ends at its last transition, short of the index).
    std::vector<double> revNs;
    // Bits: the cells of one revolution, one byte (0 or 1) per cell, with the
    // nominal cell time; used when the capture stores cells, not flux.
    std::vector<uint8_t> cells;
    double cellNs = 0;
    bool HasCells() const { return !cells.empty(); }
    // Empties the track, keeping its buffers for the next one.
    void Clear() {
        flux.clear();
        revStart.clear();
        revNs.clear();
        cells.clear();
        cellNs = 0;
    }
};

class Capture {
public:
    virtual ~Capture() = default;
    // The tracks the capture holds (absent tracks are not counted).
    virtual size_t TrackCount() const = 0;
    // Cylinder and head of track i, without expanding it.
    virtual void Position(size_t i, unsigned& cylinder, unsigned& head) const = 0;
    // Track i expanded; false and the reason when it is damaged. May be
    // called from several threads at once.
    virtual bool Read(size_t i, Track& out, Failure& why) const = 0;
    // What the reader noticed that does not stop the reading (a checksum that
    // does not hold), one English line each.
    const std::vector<std::string>& Notes() const { return notes_; }

protected:
    std::vector<std::string> notes_;
};

enum class Kind { None, Scp, Hfe };
// What kind of capture the first bytes are (by content only).
Kind Detect(const uint8_t* head, size_t size);

// The readers; the bytes must outlive the capture. nullptr and the reason when
// the file is not a usable capture.
std::unique_ptr<Capture> OpenScp(const uint8_t* data, size_t size, Failure& why);
std::unique_ptr<Capture> OpenHfe(const uint8_t* data, size_t size, Failure& why);
std::unique_ptr<Capture> Open(const uint8_t* data, size_t size, Failure& why);

}  // namespace media::flux
