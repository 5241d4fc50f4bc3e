// SuperCard Pro captures (.scp): a 16-byte header, a table of 168 track
// offsets, and per track a header listing each revolution's index time, flux
// count and data offset. Flux values are 16-bit big-endian sample counts; a 0
// word adds 65536 to the next value.
//
// The header's checksum (a sum of every byte after the header; 0 when the
// writer keeps none) is checked, but a wrong sum is a note, not a refusal:
// writers that patch a capture after the fact leave it wrong, and every
// sector carries its own CRC, so damaged flux shows as unreadable sectors
// anyway. A footer (flag 0x20, the file ends in "FPCS") is read for its
// bounds: no track's flux may reach into it.
#include <algorithm>
#include <cstring>

#include "media/flux/capture.h"

namespace media::flux {

namespace {

constexpr size_t TableAt = 0x10;
constexpr size_t TableEntries = 168;
// An interval longer than this is no flux of a diskette (a revolution lasts
// 200 ms); a revolution longer than RevolutionLimit neither.
constexpr uint64_t IntervalLimitNs = 50'000'000;
constexpr uint64_t RevolutionLimitNs = 1'000'000'000;

uint32_t Le32(const uint8_t* p) { return p[0] | (p[1] << 8) | (p[2] << 16) | (uint32_t(p[3]) << 24); }

Failure Bad(int code, std::string message) { return Failure{code, "SCP capture: " + std::move(message)}; }

struct Rev {
    uint64_t offset;   // from the start of the file
    uint32_t count;    // 16-bit words
    uint32_t index;    // sample units from index to index
};

constexpr size_t FooterSize = 48;
constexpr uint8_t FooterFlag = 0x20;
struct Entry {
    unsigned index;        // as stored in the table (and in the track header)
    unsigned cylinder, head;
    std::vector<Rev> revs;
};

class Scp final : public Capture {
public:
    Scp(const uint8_t* data, size_t size, uint32_t sampleNs, std::vector<Entry> entries, std::vector<std::string> notes)
        : data_(data), size_(size), sampleNs_(sampleNs), entries_(std::move(entries)) {
        notes_ = std::move(notes);
    }
    size_t TrackCount() const override { return entries_.size(); }
    void Position(size_t i, unsigned& cylinder, unsigned& head) const override {
        cylinder = entries_[i].cylinder;
        head = entries_[i].head;
    }
    bool Read(size_t i, Track& out, Failure& why) const override {
        const Entry& e = entries_[i];
        out.Clear();
        out.cylinder = e.cylinder;
        out.head = e.head;
        size_t words = 0;
        for (const Rev& r : e.revs) words += r.count;
        out.flux.reserve(words);
        for (const Rev& r : e.revs) {
            out.revStart.push_back(out.flux.size());
            out.revNs.push_back(double(r.index) * sampleNs_);
            const uint8_t* p = data_ + r.offset;
            uint64_t acc = 0, total = 0;
            for (uint32_t k = 0; k < r.count; ++k, p += 2) {
                uint32_t w = (uint32_t(p[0]) << 8) | p[1];
                if (w == 0) {
                    acc += 65536;
                    continue;
                }
                uint64_t ns = (acc + w) * sampleNs_;
                acc = 0;
                total += ns;
                if (ns > IntervalLimitNs || total > RevolutionLimitNs) {
                    why = Bad(154, "track " + std::to_string(e.index) + " holds an absurd flux interval");
                    return false;
                }
                out.flux.push_back(uint32_t(ns));
            }
            if (acc > 0 && acc * sampleNs_ > IntervalLimitNs) {
                why = Bad(154, "track " + std::to_string(e.index) + " holds an absurd flux interval");
                return false;
            }
        }
        return true;
    }

private:
    const uint8_t* data_;
    size_t size_;
    uint32_t sampleNs_;
    std::vector<Entry> entries_;
};

}  // namespace

std::unique_ptr<Capture> OpenScp(const uint8_t* data, size_t size, Failure& why) {
    if (size < TableAt + 4 || std::memcmp(data, "SCP", 3) != 0) {
        why = Bad(157, "no SCP header");
        return nullptr;
    }
    const unsigned revs = data[5], flags = data[8], width = data[9], heads = data[10], resolution = data[11];
    if (revs == 0) {
        why = Bad(157, "the header counts no revolutions");
        return nullptr;
    }
    if (width != 0 && width != 16) {
        why = Bad(157, "flux values of " + std::to_string(width) + " bits are not read");
        return nullptr;
    }
    if (flags & 0x40) {
        why = Bad(157, "an extended-mode capture (hard disk or tape) is no diskette");
        return nullptr;
    }
    const uint32_t sampleNs = 25 * (resolution + 1);
    std::vector<std::string> notes;
    if (const uint32_t stored = Le32(data + 0x0C); stored != 0) {
        uint32_t sum = 0;
        for (size_t i = TableAt; i < size; ++i) sum += data[i];
        if (sum != stored) notes.push_back("SCP capture: the header's checksum does not hold (read on)");
    }
    // The footer: flux must end before it. Its texts are located from their
    // offsets; one outside the file is a note.
    size_t end = size;
    if (flags & FooterFlag) {
        if (size >= TableAt + 4 * TableEntries + FooterSize && std::memcmp(data + size - 4, "FPCS", 4) == 0) {
            end = size - FooterSize;
            for (size_t k = 0; k < 6; ++k) {
                const uint64_t at = Le32(data + end + 4 * k);
                if (at != 0 && (at + 2 > end || at + 3 + (data[at] | data[at + 1] << 8) > end)) {
                    notes.push_back("SCP capture: a text of the footer lies outside the file");
                    break;
                }
            }
        } else {
            notes.push_back("SCP capture: the header announces a footer the file does not end with");
        }
    }
    // The table: entries past the end of the file or reaching into the first
    // track header (a short table) do not count.
    size_t entries = std::min<size_t>(TableEntries, (size - TableAt) / 4);
    uint64_t first = UINT64_MAX;
    for (size_t i = 0; i < entries; ++i)
        if (uint32_t off = Le32(data + TableAt + 4 * i)) first = std::min<uint64_t>(first, off);
    if (first == UINT64_MAX) {
        why = Bad(157, "the track table is empty");
        return nullptr;
    }
    if (first >= TableAt) entries = std::min<size_t>(entries, (first - TableAt) / 4);
    // Single-sided captures of older writers use consecutive entries for
    // consecutive cylinders of the one side named in the header.
    bool even = false, odd = false;
    for (size_t i = 0; i < entries; ++i)
        if (Le32(data + TableAt + 4 * i)) (i & 1 ? odd : even) = true;
    const bool consecutive = (heads == 1 || heads == 2) && even && odd;

    const unsigned keep = std::min(revs, MaxRevolutions);
    std::vector<Entry> out;
    for (size_t i = 0; i < entries; ++i) {
        uint64_t off = Le32(data + TableAt + 4 * i);
        if (off == 0) continue;
        const std::string name = "track " + std::to_string(i);
        uint64_t headerEnd = off + 4 + 12ull * revs;
        if (off < TableAt + 4 * entries || headerEnd > end) {
            why = Bad(157, name + " lies beyond the end of the file (a truncated capture?)");
            return nullptr;
        }
        const uint8_t* t = data + off;
        if (std::memcmp(t, "TRK", 3) != 0 || t[3] != i) {
            why = Bad(157, name + ": no track header where the table points");
            return nullptr;
        }
        Entry e;
        e.index = unsigned(i);
        e.cylinder = consecutive ? unsigned(i) : unsigned(i / 2);
        e.head = consecutive ? heads - 1 : unsigned(i & 1);
        uint64_t words = 0;
        for (unsigned r = 0; r < keep; ++r) {
            const uint8_t* h = t + 4 + 12 * r;
            uint32_t index = Le32(h), count = Le32(h + 4), dataOff = Le32(h + 8);
            if (count == 0 || index == 0) break;   // an empty revolution ends the list
            uint64_t at = off + dataOff, stop = at + 2ull * count;
            if (dataOff < 4 + 12ull * revs || stop > end) {
                why = Bad(157, name + " revolution " + std::to_string(r) +
                                   ": flux data beyond the end of the file (a truncated capture?)");
                return nullptr;
            }
            words += count;
            if (words > MaxTrackFlux) {
                why = Bad(157, name + " holds more flux than any diskette track");
                return nullptr;
            }
            e.revs.push_back(Rev{at, count, index});
        }
        if (!e.revs.empty()) out.push_back(std::move(e));
    }
    if (out.empty()) {
        why = Bad(157, "no track holds any flux");
        return nullptr;
    }
    return std::make_unique<Scp>(data, size, sampleNs, std::move(out), std::move(notes));
}

}  // namespace media::flux
