// Checksums of a whole file or buffer in one pass: SHA-1 (lower-case hex),
// CRC32 and size, the keys by which images are identified.
#pragma once
#include <cstddef>
#include <cstdint>
#include <string>
#include <variant>

namespace media {

struct FileHashes {
    std::string sha1;    // 40 lower-case hex digits
    uint32_t crc32 = 0;
    uint64_t size = 0;
};

// Streams the file through both sums (memory stays at one buffer). The error
// is a one-line reason ("cannot be opened", "read error").
std::variant<FileHashes, std::string> HashFile(const std::string& path);
FileHashes HashBytes(const void* data, size_t size);

}  // namespace media
