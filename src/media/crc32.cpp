// CRC-32 by folding (see crc32.h).
//
// The buffer is taken 64 bytes at a time in four 128-bit lanes. Each lane is
// carried 512 bits forward by multiplying its halves with x^(512+64) and
// x^512 modulo the polynomial (carry-less) and adding in the next block;
// at the end the lanes are folded into one, the remaining 16-byte blocks
// folded in one by one, and the 128-bit rest reduced to 32 bits (a fold to
// 64 bits, then a Barrett reduction). All values are bit-reflected, as the
// CRC is. What is left under 16 bytes goes to zlib, continuing the CRC.
#include "media/crc32.h"

#include <zlib.h>

#if defined(__x86_64__)
#include <immintrin.h>
#endif

namespace media {

namespace {

uint32_t ZlibCrc(uint32_t crc, const uint8_t* data, size_t size) {
    uLong c = crc;
    while (size > 0) {
        uInt n = size > (1u << 30) ? (1u << 30) : static_cast<uInt>(size);
        c = crc32(c, data, n);
        data += n;
        size -= n;
    }
    return static_cast<uint32_t>(c);
}

#if defined(__x86_64__)

__m128i Load(const uint8_t* at) { return _mm_loadu_si128(reinterpret_cast<const __m128i*>(at)); }

// a carried forward (both halves multiplied by the constants in k) plus b.
__attribute__((target("pclmul"))) __m128i Forward(__m128i a, __m128i k, __m128i b) {
    return _mm_xor_si128(_mm_xor_si128(_mm_clmulepi64_si128(a, k, 0x00), _mm_clmulepi64_si128(a, k, 0x11)), b);
}

// Folds `size` bytes (at least 64, a multiple of 16) into the CRC register
// `crc` (the complemented CRC, as the algorithm keeps it); returns the register.
__attribute__((target("pclmul,sse4.1"))) uint32_t Fold(const uint8_t* p, size_t size, uint32_t crc) {
    // x^(4*128+64) and x^(4*128) mod P: four lanes forward by 512 bits.
    const __m128i by512 = _mm_set_epi64x(0x01c6e41596, 0x0154442bd4);
    // x^(128+64) and x^128 mod P: one lane forward by 128 bits.
    const __m128i by128 = _mm_set_epi64x(0x00ccaa009e, 0x01751997d0);
    // x^64 mod P: 96 bits to 64.
    const __m128i by64 = _mm_set_epi64x(0, 0x0163cd6124);
    // P itself and floor(x^64 / P), for the Barrett reduction.
    const __m128i barrett = _mm_set_epi64x(0x01f7011641, 0x01db710641);
    const __m128i low32 = _mm_setr_epi32(~0, 0, ~0, 0);

    __m128i x1 = _mm_xor_si128(Load(p), _mm_cvtsi32_si128(static_cast<int>(crc)));
    __m128i x2 = Load(p + 16), x3 = Load(p + 32), x4 = Load(p + 48);
    p += 64;
    size -= 64;
    for (; size >= 64; p += 64, size -= 64) {
        x1 = Forward(x1, by512, Load(p));
        x2 = Forward(x2, by512, Load(p + 16));
        x3 = Forward(x3, by512, Load(p + 32));
        x4 = Forward(x4, by512, Load(p + 48));
    }
    x1 = Forward(x1, by128, x2);
    x1 = Forward(x1, by128, x3);
    x1 = Forward(x1, by128, x4);
    for (; size >= 16; p += 16, size -= 16) x1 = Forward(x1, by128, Load(p));

    // 128 bits to 64: the low half times x^64 plus the high half, then the low 32 bits of that times x^64 again.
    x1 = _mm_xor_si128(_mm_srli_si128(x1, 8), _mm_clmulepi64_si128(x1, by128, 0x10));
    x1 = _mm_xor_si128(_mm_srli_si128(x1, 4), _mm_clmulepi64_si128(_mm_and_si128(x1, low32), by64, 0x00));
    // Barrett: q = floor(x / P) from the low 32 bits, x - q*P leaves the CRC in bits 32..63.
    __m128i q = _mm_and_si128(_mm_clmulepi64_si128(_mm_and_si128(x1, low32), barrett, 0x10), low32);
    x1 = _mm_xor_si128(x1, _mm_clmulepi64_si128(q, barrett, 0x00));
    return static_cast<uint32_t>(_mm_extract_epi32(x1, 1));
}

bool CanFold() {
    static const bool can = __builtin_cpu_supports("pclmul") && __builtin_cpu_supports("sse4.1");
    return can;
}

#endif

}  // namespace

uint32_t Crc32(const uint8_t* data, size_t size, uint32_t crc) {
#if defined(__x86_64__)
    if (size >= 64 && CanFold()) {
        size_t folded = size & ~size_t(15);
        crc = ~Fold(data, folded, ~crc);
        data += folded;
        size -= folded;
    }
#endif
    return ZlibCrc(crc, data, size);
}

}  // namespace media
