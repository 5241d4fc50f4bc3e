// Flux captures to raw sector images (see image.h).
#include "media/flux/image.h"

#include <algorithm>
#include <atomic>
#include <map>
#include <mutex>
#include <thread>

#include "media/flux/mfm.h"

namespace media::flux {

namespace {

// Cell times tried in turn (ns): MFM at 500, 250 and 300 kbit/s, the rates of
// 360 rpm diskettes read in a 300 rpm drive, and FM at 125 kbit/s (FM at 250
// kbit/s shares the 2000 ns cells of MFM at 250).
constexpr double CellTimes[] = {1000, 2000, 1667, 1200, 2400, 4000};
constexpr size_t Rates = std::size(CellTimes);

// What one track gave: per sector id the first good copy (or the ID alone).
struct Found {
    uint8_t sizeCode = 0;
    bool good = false;
    std::vector<uint8_t> data;
};
struct TrackResult {
    unsigned cylinder = 0, head = 0;
    std::map<uint8_t, unsigned> idCylinders;   // the cylinder numbers of its ID fields
    bool read = false;                 // the track could be expanded
    std::map<uint8_t, Found> sectors;  // by sector id
};

void Keep(const std::vector<Sector>& found, TrackResult& r) {
    for (const Sector& s : found) {
        if (s.sizeCode > MaxSizeCode) continue;
        r.idCylinders[s.cylinder]++;
        Found& f = r.sectors[s.id];
        if (f.good) continue;
        f.sizeCode = s.sizeCode;
        if (s.dataGood) {
            f.good = true;
            f.data = s.data;
        }
    }
}

bool AllGood(const TrackResult& r) {
    for (const auto& [id, f] : r.sectors)
        if (!f.good) return false;
    return true;
}

// The sectors of cells, as IBM MFM, else Amiga MFM, else FM.
std::vector<Sector> DecodeCells(const std::vector<uint8_t>& cells) {
    std::vector<Sector> found = DecodeMfm(cells.data(), cells.size());
    if (found.empty()) found = DecodeAmiga(cells.data(), cells.size());
    return found.empty() ? DecodeFm(cells.data(), cells.size()) : found;
}

// The loop settings of each reading: a loop that follows the flux closely,
// then one that holds its cell time steady. A reading again (attempt 1, 2)
// tries wider windows and other shares of correction, which may recover a
// sector of a worn or badly aligned diskette that the usual ones miss.
constexpr Pll Readings[Attempts][2] = {
    {Pll{}, Pll{0.01, 0.10, 0.10}},
    {Pll{0.02, 0.35, 0.16}, Pll{0.10, 0.85, 0.06}},
    {Pll{0.005, 0.05, 0.20}, Pll{0.03, 0.50, 0.25}},
};

// What the workers share: the rate that worked last, and the most sectors
// one track has given.
struct Shared {
    std::atomic<unsigned> hint{0};
    std::atomic<size_t> most{0};
};

// Decodes one track.
void DecodeTrack(const Track& t, unsigned attempt, Shared& shared, std::vector<uint8_t>& cells, TrackResult& r) {
    if (t.HasCells()) {
        // Cells of one revolution from the index: a sector across the index
        // is found when the start of the track is read once more after its end.
        cells.assign(t.cells.begin(), t.cells.end());
        cells.insert(cells.end(), t.cells.begin(), t.cells.begin() + std::min<size_t>(t.cells.size(), 40000));
        std::vector<Sector> found = DecodeCells(cells);
        // FM stored at twice its cell rate: every other cell is one of FM's.
        for (size_t phase = 0; phase < 2 && found.empty(); ++phase) {
            std::vector<uint8_t> half;
            half.reserve(cells.size() / 2);
            for (size_t k = phase; k < cells.size(); k += 2) half.push_back(cells[k]);
            found = DecodeFm(half.data(), half.size());
        }
        Keep(found, r);
        return;
    }
    // All revolutions as one stream; the sectors come out in time order, so
    // the first good copy is that of the earliest revolution. A single
    // revolution is joined to its own start, as the diskette turns on: a
    // sector across the index is whole once the flux before the index (and
    // the time from its last transition to the index) runs on into the flux
    // after it.
    const uint32_t* flux = t.flux.data();
    size_t count = t.flux.size();
    std::vector<uint32_t> joined;
    if (t.revStart.size() == 1 && count > 1) {
        uint64_t total = 0;
        for (uint32_t f : t.flux) total += f;
        const double rest = t.revNs.size() == 1 ? t.revNs[0] - double(total) : 0;
        joined.reserve(count + count / 4);
        joined = t.flux;
        uint64_t taken = 0;
        for (size_t k = 0; k < count && taken < total / 4; ++k) {
            uint32_t f = t.flux[k];
            if (k == 0 && rest > 0 && rest < double(f) * 8) f = uint32_t(f + rest);
            joined.push_back(f);
            taken += f;
        }
        flux = joined.data();
        count = joined.size();
    }
    const auto& settings = Readings[attempt % Attempts];
    unsigned first = shared.hint.load();
    // Of several revolutions the first (and the start of the second, for a
    // sector across the index) is read alone first: when it gives every
    // sector intact, as many as the fullest track so far, the others are not
    // needed. Otherwise all are read, as below.
    if (t.revStart.size() >= 2 && shared.most.load() > 0) {
        const size_t rev = t.revStart[1] - t.revStart[0];
        const size_t part = std::min(count, t.revStart[1] + rev / 8);
        cells.clear();
        FluxToCells(flux, part, CellTimes[first], settings[0], cells, MaxTrackCells);
        TrackResult quick = r;
        Keep(DecodeCells(cells), quick);
        if (!quick.sectors.empty() && AllGood(quick) && quick.sectors.size() >= shared.most.load()) {
            r = std::move(quick);
            return;
        }
    }
    for (size_t k = 0; k < Rates; ++k) {
        unsigned rate = unsigned((first + k) % Rates);
        bool any = false;
        for (const Pll& pll : settings) {
            cells.clear();
            FluxToCells(flux, count, CellTimes[rate], pll, cells, MaxTrackCells);
            std::vector<Sector> found = DecodeCells(cells);
            if (found.empty()) break;   // not this rate
            any = true;
            Keep(found, r);
            if (AllGood(r)) break;      // else the careful loop gets a try
        }
        if (any) {
            shared.hint.store(rate);
            size_t most = shared.most.load();
            while (r.sectors.size() > most && !shared.most.compare_exchange_weak(most, r.sectors.size())) {
            }
            return;
        }
    }
}

template <typename T>
T Mode(const std::map<T, unsigned>& counts) {
    T best{};
    unsigned n = 0;
    for (const auto& [v, c] : counts)
        if (c > n) best = v, n = c;
    return best;
}

}  // namespace

std::string Image::Summary() const {
    if (unreadable.empty()) return "";
    std::string s = std::to_string(unreadable.size()) + " sector" + (unreadable.size() == 1 ? "" : "s") +
                    " unreadable, zero-filled (cylinder/head/sector:";
    size_t shown = 0;
    for (const BadSector& b : unreadable) {
        if (++shown > 8) {
            s += " ...";
            break;
        }
        s += " " + std::to_string(b.cylinder) + "/" + std::to_string(b.head) + "/" + std::to_string(b.sector);
    }
    return s + ")";
}

bool Decode(const Capture& capture, Image& out, Failure& why, unsigned threads, unsigned attempt) {
    out = Image{};
    out.notes = capture.Notes();
    const size_t n = capture.TrackCount();
    std::vector<TrackResult> results(n);
    std::vector<Failure> failures(n);
    std::atomic<size_t> next{0};
    Shared shared;
    auto work = [&] {
        Track t;
        std::vector<uint8_t> cells;   // kept from track to track
        for (size_t i; (i = next.fetch_add(1)) < n;) {
            capture.Position(i, results[i].cylinder, results[i].head);
            if (!capture.Read(i, t, failures[i])) continue;
            results[i].read = true;
            DecodeTrack(t, attempt, shared, cells, results[i]);
        }
    };
    if (threads == 0) threads = std::clamp(std::thread::hardware_concurrency(), 1u, 4u);
    threads = unsigned(std::min<size_t>(threads, n));
    std::vector<std::thread> pool;
    for (unsigned k = 1; k < threads; ++k) pool.emplace_back(work);
    work();
    for (auto& th : pool) th.join();

    // A damaged track is an error of the whole capture: its flux cannot be trusted.
    for (size_t i = 0; i < n; ++i)
        if (!results[i].read) {
            why = failures[i];
            return false;
        }

    // A 40-track diskette read in an 80-track drive: its sectors lie on every
    // other physical cylinder, and their IDs name half of it.
    bool doubleStep = false, single = false;
    for (const TrackResult& r : results) {
        if (r.sectors.empty()) continue;
        const unsigned id = Mode(r.idCylinders);
        if (r.cylinder % 2 == 0 && id * 2 == r.cylinder && r.cylinder > 0)
            doubleStep = true;
        else if (id * 2 != r.cylinder)
            single = true;
    }
    if (doubleStep && !single)
        for (TrackResult& r : results) r.cylinder /= 2;

    // The geometry, from the ID fields: the most common sector size, the most
    // common lowest and highest sector id per track, the highest cylinder and
    // head that hold sectors.
    std::map<uint8_t, unsigned> sizes, lows, highs;
    bool any = false;
    for (const TrackResult& r : results)
        for (const auto& [id, f] : r.sectors) sizes[f.sizeCode]++, any = true;
    if (!any) {
        why = Failure{157, "flux capture: no IBM MFM sector found on any track"};
        return false;
    }
    const uint8_t code = Mode(sizes);
    out.doubleStepped = doubleStep && !single;
    for (const TrackResult& r : results) {
        uint8_t lo = 255, hi = 0;
        for (const auto& [id, f] : r.sectors)
            if (f.sizeCode == code) lo = std::min(lo, id), hi = std::max(hi, id);
        if (lo > hi) continue;
        lows[lo]++, highs[hi]++;
        out.cylinders = std::max(out.cylinders, r.cylinder + 1);
        out.heads = std::max(out.heads, r.head + 1);
    }
    out.firstSector = Mode(lows);
    const unsigned last = Mode(highs);
    if (last < out.firstSector) {
        why = Failure{157, "flux capture: no consistent sector numbering"};
        return false;
    }
    out.sectors = last - out.firstSector + 1;
    out.sectorSize = 128u << code;
    const uint64_t total = uint64_t(out.cylinders) * out.heads * out.sectors * out.sectorSize;
    if (total > (64ull << 20)) {
        why = Failure{157, "flux capture: the sectors found describe more than 64 MB"};
        return false;
    }
    out.bytes.assign(size_t(total), 0);
    std::vector<const TrackResult*> at(size_t(out.cylinders) * out.heads, nullptr);
    for (const TrackResult& r : results)
        if (r.cylinder < out.cylinders && r.head < out.heads) {
            const TrackResult*& slot = at[r.cylinder * out.heads + r.head];
            if (slot == nullptr || r.sectors.size() > slot->sectors.size()) slot = &r;
        }
    uint8_t* p = out.bytes.data();
    for (unsigned c = 0; c < out.cylinders; ++c)
        for (unsigned h = 0; h < out.heads; ++h) {
            const TrackResult* r = at[c * out.heads + h];
            for (unsigned s = 0; s < out.sectors; ++s, p += out.sectorSize) {
                const unsigned id = out.firstSector + s;
                const Found* f = nullptr;
                if (r != nullptr) {
                    auto it = r->sectors.find(uint8_t(id));
                    if (it != r->sectors.end()) f = &it->second;
                }
                if (f != nullptr && f->good && f->data.size() == out.sectorSize)
                    std::copy(f->data.begin(), f->data.end(), p);
                else
                    out.unreadable.push_back(BadSector{c, h, id});
            }
        }
    return true;
}

bool Decode(const uint8_t* data, size_t size, Image& out, Failure& why, unsigned threads, unsigned attempt) {
    auto capture = Open(data, size, why);
    return capture != nullptr && Decode(*capture, out, why, threads, attempt);
}

}  // namespace media::flux
