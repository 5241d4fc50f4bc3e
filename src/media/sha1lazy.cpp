// nettle (for SHA-1) loaded at its first use: the program does not link it,
// and this file defines the three functions media/ calls, each forwarding to
// the library's own, looked up once. Binding the library's symbols at every
// start cost --dir, headless runs and the commands that never hash an image
// a good part of their start-up.
#include <nettle/sha1.h>

#include "platform/module.h"

namespace {

template <class Function>
Function Bound(const char* name) {
    return reinterpret_cast<Function>(RequiredLibrarySymbol("libnettle.so.8", name));
}

}  // namespace

extern "C" void nettle_sha1_init(sha1_ctx* ctx) {
    static const auto real = Bound<void (*)(sha1_ctx*)>("nettle_sha1_init");
    real(ctx);
}

extern "C" void nettle_sha1_update(sha1_ctx* ctx, size_t length, const uint8_t* data) {
    static const auto real = Bound<void (*)(sha1_ctx*, size_t, const uint8_t*)>("nettle_sha1_update");
    real(ctx, length, data);
}

extern "C" void nettle_sha1_digest(sha1_ctx* ctx, size_t length, uint8_t* digest) {
    static const auto real = Bound<void (*)(sha1_ctx*, size_t, uint8_t*)>("nettle_sha1_digest");
    real(ctx, length, digest);
}
