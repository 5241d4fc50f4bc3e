// The printer channel. Jobs go to the file LPT1.PRN in the start directory
// unless --printer names another target.
#include "platform/printer.h"

#include <unistd.h>

#include <cstdio>
#include <string>

#include "platform/dos.h"

namespace {
std::string filePath;        // where the bytes go (file target)
std::FILE* out = nullptr;    // open while a job writes
uint8_t status = 0x90;       // not busy, selected
}  // namespace

void PrinterOpen(const std::string& target) {
    if (target.rfind("file:", 0) == 0) {
        filePath = target.substr(5);
    } else {
        char cwd[4096];
        std::string dir = getcwd(cwd, sizeof cwd) != nullptr ? cwd : ".";
        filePath = dir + "/LPT1.PRN";
    }
}

uint8_t PrinterStatus() { return status; }

void SetPrinterStatus(uint8_t value) { status = value; }

int PrinterWrite(const void* bytes, size_t count) {
    if (out == nullptr) out = std::fopen(filePath.c_str(), "ab");
    if (out == nullptr) return DosError::WriteFault;
    if (std::fwrite(bytes, 1, count, out) != count) return DosError::WriteFault;
    return 0;
}

int PrinterEndJob() {
    if (out == nullptr) return 0;
    int r = std::fclose(out) == 0 ? 0 : DosError::WriteFault;
    out = nullptr;
    return r;
}
