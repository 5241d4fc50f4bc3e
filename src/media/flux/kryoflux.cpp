// KryoFlux stream files (trackNN.S.raw): one file per track side, a sequence
// of blocks without a file header. Flux values count sample-clock ticks;
// out-of-band blocks carry the index pulses, the clocks and the end of the
// stream. The cylinder and side come from the file's name (the stream itself
// does not hold them); that it is a stream is told by its content.
#include <algorithm>
#include <cctype>
#include <cstdlib>
#include <cstring>

#include "media/flux/kryoflux.h"

namespace media::flux {

namespace {

constexpr double DefaultSampleHz = 18432000.0 * 73 / 14 / 4;   // half the master clock
// An interval of more than 50 ms is no flux of a diskette.
constexpr double IntervalLimitNs = 50e6;

uint16_t Le16(const uint8_t* p) { return uint16_t(p[0] | (p[1] << 8)); }
uint32_t Le32(const uint8_t* p) { return p[0] | (p[1] << 8) | (p[2] << 16) | (uint32_t(p[3]) << 24); }

Failure Bad(int code, const std::string& name, std::string message) {
    return Failure{code, "KryoFlux stream " + name + ": " + std::move(message)};
}

// The sample clock from a KFInfo block's "sck=" value, when there is one.
void ReadInfo(const uint8_t* p, size_t n, double& sampleHz) {
    std::string text(reinterpret_cast<const char*>(p), strnlen(reinterpret_cast<const char*>(p), n));
    size_t at = text.find("sck=");
    if (at == std::string::npos) return;
    double v = std::strtod(text.c_str() + at + 4, nullptr);
    if (v > 1e6 && v < 1e9) sampleHz = v;
}

// Parses a stream: flux values in ns, the index of the flux that follows each
// index pulse. False with the reason on damage.
bool Parse(const std::string& name, const uint8_t* d, size_t size, Track& out, Failure& why) {
    struct Flux {
        uint64_t ticks;
        uint32_t pos;
    };
    std::vector<Flux> flux;
    std::vector<uint32_t> indexes;
    double sampleHz = DefaultSampleHz;
    uint64_t pending = 0;
    uint32_t isb = 0;
    const uint64_t overflowLimit = uint64_t(DefaultSampleHz);   // one second of ticks
    auto cut = [&] {
        why = Bad(154, name, "cut off inside a block");
        return false;
    };
    auto push = [&](uint64_t v) {
        flux.push_back(Flux{pending + v, isb});
        pending = 0;
    };
    for (size_t i = 0; i < size;) {
        const uint8_t b = d[i];
        if (b == 0x0D) {   // out of band
            if (i + 4 > size) return cut();
            const uint8_t type = d[i + 1];
            const size_t len = Le16(d + i + 2);
            if (type == 0x0D) break;   // end of the file
            if (i + 4 + len > size) return cut();
            const uint8_t* p = d + i + 4;
            if (type == 0x02 && len >= 12) indexes.push_back(Le32(p));
            if (type == 0x04) ReadInfo(p, len, sampleHz);
            i += 4 + len;
            continue;
        }
        size_t len = b <= 0x07 ? 2 : b == 0x08 ? 1 : b == 0x09 ? 2 : b == 0x0A ? 3 : b == 0x0B ? 1 : b == 0x0C ? 3 : 1;
        if (i + len > size) return cut();
        if (b <= 0x07)
            push((uint64_t(b) << 8) | d[i + 1]);
        else if (b == 0x0B)
            pending += 0x10000;
        else if (b == 0x0C)
            push((uint64_t(d[i + 1]) << 8) | d[i + 2]);
        else if (b >= 0x0E)
            push(b);
        if (pending > overflowLimit) {
            why = Bad(154, name, "an absurd flux interval");
            return false;
        }
        if (flux.size() > MaxTrackFlux) {
            why = Bad(157, name, "more flux than any diskette track holds");
            return false;
        }
        isb += uint32_t(len);
        i += len;
    }
    const double nsPerTick = 1e9 / sampleHz;
    out.flux.reserve(flux.size());
    uint64_t carry = 0;   // a zero value is noise: merged with the next
    for (const Flux& f : flux) {
        carry += f.ticks;
        if (carry == 0) continue;
        double ns = double(carry) * nsPerTick;
        if (ns > IntervalLimitNs) {
            why = Bad(154, name, "an absurd flux interval");
            return false;
        }
        out.flux.push_back(uint32_t(ns + 0.5));
        carry = 0;
    }
    // Revolutions start at the flux that follows an index pulse.
    size_t k = 0;
    for (uint32_t pos : indexes) {
        while (k < flux.size() && flux[k].pos < pos) ++k;
        out.revStart.push_back(std::min(k, out.flux.size()));
    }
    if (out.flux.empty()) {
        why = Bad(157, name, "no flux");
        return false;
    }
    return true;
}

class Streams final : public Capture {
public:
    explicit Streams(std::vector<StreamFile> files) : files_(std::move(files)) {}
    size_t TrackCount() const override { return files_.size(); }
    void Position(size_t i, unsigned& cylinder, unsigned& head) const override {
        cylinder = files_[i].cylinder;
        head = files_[i].head;
    }
    bool Read(size_t i, Track& out, Failure& why) const override {
        out.Clear();
        Position(i, out.cylinder, out.head);
        const StreamFile& f = files_[i];
        return Parse(f.name, f.bytes.data(), f.bytes.size(), out, why);
    }

private:
    std::vector<StreamFile> files_;
};

}  // namespace

bool StreamName(const std::string& name, unsigned& cylinder, unsigned& head) {
    // "<prefix>NN.S.raw", the suffix in any case.
    if (name.size() < 8) return false;
    const char* s = name.c_str() + name.size() - 8;
    auto lower = [](char c) { return char(std::tolower(static_cast<unsigned char>(c))); };
    if (!std::isdigit(static_cast<unsigned char>(s[0])) || !std::isdigit(static_cast<unsigned char>(s[1])) ||
        s[2] != '.' || (s[3] != '0' && s[3] != '1') || s[4] != '.' || lower(s[5]) != 'r' || lower(s[6]) != 'a' ||
        lower(s[7]) != 'w')
        return false;
    cylinder = unsigned((s[0] - '0') * 10 + (s[1] - '0'));
    head = unsigned(s[3] - '0');
    return true;
}

bool LooksLikeStream(const uint8_t* d, size_t size) {
    // A stream opens with out-of-band blocks (stream information, the
    // hardware's description) before its flux; their types and lengths must fit.
    if (size < 4 || d[0] != 0x0D) return false;
    const uint8_t type = d[1];
    const size_t len = Le16(d + 2);
    if (type == 0x01 || type == 0x03) return len == 8 && size >= 12;
    if (type == 0x02) return len == 12 && size >= 16;
    // The description: printable text "name=value, ..." up to its terminator.
    if (type == 0x04) {
        if (len == 0 || 4 + len > size) return false;
        for (size_t i = 4; i + 1 < 4 + len; ++i)
            if (d[i] < 0x20 || d[i] > 0x7E) return false;
        return d[4 + len - 1] == 0;
    }
    return false;
}

std::unique_ptr<Capture> OpenStreams(std::vector<StreamFile> files, Failure& why) {
    if (files.empty()) {
        why = Failure{157, "KryoFlux streams: no stream file"};
        return nullptr;
    }
    std::sort(files.begin(), files.end(), [](const StreamFile& a, const StreamFile& b) {
        return a.cylinder != b.cylinder ? a.cylinder < b.cylinder : a.head < b.head;
    });
    for (size_t i = 1; i < files.size(); ++i)
        if (files[i].cylinder == files[i - 1].cylinder && files[i].head == files[i - 1].head) {
            why = Failure{157, "KryoFlux streams: two files for cylinder " + std::to_string(files[i].cylinder) +
                                   " side " + std::to_string(files[i].head) + " (" + files[i - 1].name + ", " +
                                   files[i].name + ")"};
            return nullptr;
        }
    return std::make_unique<Streams>(std::move(files));
}

}  // namespace media::flux
