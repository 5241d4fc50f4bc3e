// libFuzzer target: the DAT reader on arbitrary bytes, then a lookup of
// every kind, so that whatever it indexed is also read back.
#include <cstddef>
#include <cstdint>

#include "catalog/dat.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    catalog::DatIndex dat;
    dat.LoadFromMemory(data, size, "fuzz.dat");
    dat.Match("aaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaa", 0x12345678u, size);
    dat.Match("", 0u, 0);
    return 0;
}
