// Atari ST .msa images (see msa.h).
#include "media/msa.h"

#include <algorithm>
#include <cstring>

namespace media::msa {

namespace {

// Reads a big-endian 16-bit word, the byte order of every header field and every length word in
// the format; bytes 0x00 0x09 give 9.
unsigned Be16(const uint8_t* p) { return unsigned(p[0]) << 8 | p[1]; }

struct Header {
    unsigned sectors, sides, first, last;
};

// The fields follow the two magic bytes at offsets 2, 4, 6 and 8. The sides word is stored minus
// one, so a stored 1 gives 2 sides.
Header Read(const uint8_t* h) { return Header{Be16(h + 2), Be16(h + 4) + 1, Be16(h + 6), Be16(h + 8)}; }

// One track's run-length coded bytes into exactly out.size() bytes; false and the reason otherwise.
bool Expand(const uint8_t* in, size_t size, uint8_t* out, size_t want, std::string& why) {
    // at counts the bytes written so far. Each branch checks it against want before writing, so
    // out never receives more than want bytes.
    size_t at = 0;
    for (size_t i = 0; i < size;) {
        // Any 0xE5 opens a run, so a literal 0xE5 in a track can only appear as a run of count 1.
        if (in[i] != 0xE5) {
            if (at == want) {
                why = "more data than the track holds";
                return false;
            }
            out[at++] = in[i++];
            continue;
        }
        // A run takes four bytes (0xE5, the value, a two-byte count). Fewer bytes left means the
        // data ends inside the marker.
        if (size - i < 4) {
            why = "a run cut short at the end of the track";
            return false;
        }
        uint8_t value = in[i + 1];
        size_t count = Be16(in + i + 2);
        // Written as count > want - at so it cannot wrap, since at never exceeds want. With want
        // 4608 (9 sectors) and at 4600, a count of 10 fails.
        if (count > want - at) {
            why = "a run of " + std::to_string(count) + " bytes past the end of the track";
            return false;
        }
        std::memset(out + at, value, count);
        at += count;
        i += 4;
    }
    // Too few bytes counts as damage too, so a successful call always fills the whole track.
    if (at != want) {
        why = "the track holds " + std::to_string(at) + " bytes, not " + std::to_string(want);
        return false;
    }
    return true;
}

}  // namespace

bool Looks(const uint8_t* head, size_t size) {
    if (size < 10 || head[0] != 0x0E || head[1] != 0x0F) return false;
    // One or two sides and fewer than 256 sectors per track: a header, not
    // chance bytes. Whatever else is wrong is the damage Decode reports.
    return head[4] == 0 && head[5] <= 1 && head[2] == 0;
}

bool Decode(const uint8_t* data, size_t size, std::vector<uint8_t>& raw, size_t& missing, std::string& why) {
    missing = 0;
    // A failure also zeroes missing and empties raw, so the caller never sees a half-decoded
    // image.
    auto fail = [&](const std::string& reason) {
        why = "a damaged MSA image: " + reason;
        missing = 0;
        raw.clear();
        return false;
    };
    if (size < 10) return fail("cut short in its header");
    if (Be16(data) != 0x0E0F) return fail("no MSA header");
    const Header h = Read(data);
    if (h.sectors < 1 || h.sectors > MaxSectors)
        return fail(std::to_string(h.sectors) + " sectors per track (1 to " + std::to_string(MaxSectors) + " are read)");
    if (h.sides > 2) return fail(std::to_string(h.sides) + " sides");
    if (h.last > MaxTrack) return fail("tracks up to " + std::to_string(h.last) + " (at most " + std::to_string(MaxTrack) + ")");
    if (h.first > h.last)
        return fail("first track " + std::to_string(h.first) + " after the last " + std::to_string(h.last));
    const size_t trackBytes = size_t(h.sectors) * 512;
    // At most 86 tracks * 2 sides * 21 sectors: under 2 MB whatever the header says.
    raw.assign((h.last + 1) * h.sides * trackBytes, 0);
    // For example, with first track 2, two sides and 9 sectors, this is 2 * 2 * 4608 = 18432 zero
    // bytes at the start of raw.
    missing = h.first * h.sides * trackBytes;
    size_t at = 10;
    for (unsigned t = h.first; t <= h.last; ++t) {
        for (unsigned s = 0; s < h.sides; ++s) {
            const std::string where = "track " + std::to_string(t) + " side " + std::to_string(s) + ": ";
            // size - at cannot wrap: at only advances past lengths already checked against size.
            if (size - at < 2) return fail(where + "the file ends before it");
            const size_t length = Be16(data + at);
            at += 2;
            if (size - at < length) return fail(where + "the file ends inside it");
            // Tracks are interleaved by side. With two sides and 9 sectors, track 1 side 0 starts
            // at (1 * 2 + 0) * 4608 = 9216.
            uint8_t* out = raw.data() + (size_t(t) * h.sides + s) * trackBytes;
            // Only a length equal to a full track is taken as stored bytes. Any other length,
            // shorter or longer, goes through the run-length decoder.
            if (length == trackBytes) {
                std::memcpy(out, data + at, length);
            } else {
                std::string reason;
                if (!Expand(data + at, length, out, trackBytes, reason)) return fail(where + reason);
            }
            at += length;
        }
    }
    return true;
}

}  // namespace media::msa
