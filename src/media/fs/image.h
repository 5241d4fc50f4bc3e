// What the readers of whole-image file systems (Amiga, Commodore) share: an
// image of a known size taken into memory once, DOS dates, and the short
// names a DOS directory search shows for names that are longer or hold other
// characters than 8.3 allows.
#pragma once
#include <cstdint>
#include <memory>
#include <string>
#include <vector>

#include "media/fs/filesystem.h"

namespace media::fs {

// Whether the source holds exactly `size` bytes (bytes in memory, or a file
// asked at two offsets, so nothing large is read to find out).
bool SourceSizeIs(const Sectors& source, uint64_t size);
// Reads `len` bytes at `offset`: 0, or 154 for a short or failed read.
int ReadSource(const Sectors& source, uint64_t offset, uint8_t* buf, size_t len);
// The source's first `size` bytes in memory: shared when they are in memory
// already, else read whole. 0 or the read error.
int WholeImage(const Sectors& source, uint64_t size, std::shared_ptr<const std::vector<uint8_t>>& out);

// A calendar time as a DOS date and time; both 0 outside 1980..2107.
void ToDosDateTime(int year, unsigned month, unsigned day, unsigned hour, unsigned minute, unsigned second,
                   uint16_t& date, uint16_t& time);

// The short names of a directory's whole names (UTF-8), in the same order:
// a name that fits 8.3 keeps its letters (upper case), others get an alias
// (BASE~N.EXT) unique within the directory.
std::vector<std::string> ShortNames(const std::vector<std::string>& names);
// A volume name (UTF-8) as a DOS volume label: code page 437, at most 11 characters.
std::string LabelOf(const std::string& name);
// Gives the entries found in a directory (dir; null for the root) the short
// names made from `names` (one each, in the same order) and their paths, and
// moves them to the end of out.
void AppendNamed(std::vector<Entry>& found, const std::vector<std::string>& names, const Entry* dir,
                 std::vector<Entry>& out);

// One Unicode code point appended as UTF-8.
void AppendUtf8(std::string& out, uint32_t codepoint);

}  // namespace media::fs
