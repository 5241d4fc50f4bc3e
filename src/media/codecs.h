// The interface of the formats module, floppothek-formats.so: libarchive
// (with its compression libraries, libxml2 and ICU behind it) and libdsk load
// only into the runs that meet an archive or an image in another format. The
// module exports one table of this type; media/formats.cpp loads it.
#pragma once
#include <cstdint>
#include <functional>
#include <string>
#include <vector>

#include "media/formats.h"

namespace media {

// Raised whenever the table changes, so that a module of another build is
// refused instead of called wrongly.
constexpr unsigned CodecsVersion = 2;

// Called with each regular entry's name and bytes; false stops the walk.
using ArchiveVisit = std::function<bool(const std::string& name, std::vector<uint8_t>& bytes)>;

struct Codecs {
    unsigned version;
    // Walks the regular entries of the archive at path, every limit checked.
    // With readAll false only the entry named wanted (or a single compressed
    // file's one entry) is read and visited. 0, or a DOS error code and the
    // message.
    int (*walkArchive)(const std::string& path, const ArchiveLimits& limits, bool readAll, const std::string& wanted,
                       const ArchiveVisit& visit, std::string& message);
    // The raw sectors of an image in a libdsk format (dskType: the driver's
    // name). 0, or a DOS error code and the message.
    int (*dskConvert)(const std::string& path, const char* dskType, std::vector<uint8_t>& raw, std::string& message);
};

// The codecs: the formats module's table, or the program's own where it has
// the codecs linked in (the tests and benchmarks do). nullptr and the reason
// when the module cannot be loaded.
const Codecs* LoadCodecs(std::string& error);

}  // namespace media

// The module's one exported symbol is `extern "C" const media::Codecs
// FloppothekCodecs`.
