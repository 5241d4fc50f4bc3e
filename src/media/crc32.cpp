// CRC-32 of file contents (see crc32.h), by zlib in pieces it takes whole.
#include "media/crc32.h"

#include <zlib.h>

namespace media {

uint32_t Crc32(const uint8_t* data, size_t size, uint32_t crc) {
    uLong c = crc;
    while (size > 0) {
        uInt n = size > (1u << 30) ? (1u << 30) : static_cast<uInt>(size);
        c = crc32(c, data, n);
        data += n;
        size -= n;
    }
    return static_cast<uint32_t>(c);
}

}  // namespace media
