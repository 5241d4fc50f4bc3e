// The printer channel: jobs go to a file, a printer device or a command's
// standard input, as --printer says; without it to the file LPT1.PRN in the
// start directory.
#include "dos/printer.h"

#include <string>
#include <vector>

#include "platform/doscodes.h"
#include "platform/hostfs.h"
#include "platform/printcommand.h"

namespace {

enum class Target { File, Device, Command, Held };

Target kind = Target::File;
std::string path;                    // File, Device: where the bytes go; Held: the folder
std::vector<std::string> arguments;  // Command: the program and its arguments
std::string held;                    // Held: the bytes of the running job
PrinterJobHandler jobHandler = nullptr;

int out = -1;           // open while a job writes
bool statusSet = false; // the headless script has set the status byte
uint8_t setStatus = 0x90;

constexpr uint8_t Ready = 0x90;         // not busy, selected
constexpr uint8_t Unreachable = 0x08;   // I/O error, off line, busy

std::vector<std::string> SplitOnBlanks(const std::string& text) {
    std::vector<std::string> words;
    std::string word;
    for (char c : text) {
        if (c == ' ' || c == '\t') {
            if (!word.empty()) words.push_back(word);
            word.clear();
        } else {
            word += c;
        }
    }
    if (!word.empty()) words.push_back(word);
    return words;
}

// A relative path names a file from where the program was started: the
// working directory follows the data directory, which the user may move.
std::string FromStartDirectory(const std::string& name) {
    if (name.empty() || name[0] == '/') return name;
    std::string dir = hostfs::WorkingDirectory();
    return (dir.empty() ? "." : dir) + "/" + name;
}

uint8_t DeviceStatus() { return hostfs::PrinterDeviceStatus(path, LpStatusToBios, Ready, Unreachable); }

int StartJob() {
    switch (kind) {
        case Target::File:
        case Target::Device:
            return hostfs::OpenForPrinting(path, kind == Target::Device, out);
        case Target::Command:
            return CommandStart(arguments);
        case Target::Held:
            return 0;  // held in memory until the job ends
    }
    return 0;
}

}  // namespace

// The parallel port's status register as the lp driver reads it has bit 7
// set when not busy, and acknowledge (bit 6) and error (bit 3) active low; the
// BIOS byte has them active high. A USB printer's port status has paper empty
// (bit 5), selected (bit 4) and not-error (bit 3), and no busy line.
uint8_t LpStatusToBios(int lpStatus, bool usb) {
    if (usb) return static_cast<uint8_t>(0x80 | ((lpStatus & 0x38) ^ 0x08));
    return static_cast<uint8_t>((lpStatus ^ 0x48) & 0xF8);
}

void PrinterOpen(const std::string& target) {
    hostfs::IgnoreBrokenPipes();
    if (target.rfind("file:", 0) == 0) {
        kind = Target::File;
        path = FromStartDirectory(target.substr(5));
    } else if (target.rfind("dev:", 0) == 0) {
        kind = Target::Device;
        path = FromStartDirectory(target.substr(4));
    } else if (target.rfind("pdf:", 0) == 0) {
        kind = Target::Held;
        path = FromStartDirectory(target.substr(4));
    } else if (target.rfind("cmd:", 0) == 0) {
        kind = Target::Command;
        arguments = SplitOnBlanks(target.substr(4));
    } else {
        kind = Target::File;
        path = FromStartDirectory("LPT1.PRN");
    }
}

uint8_t PrinterStatus() {
    if (statusSet) return setStatus;
    return kind == Target::Device ? DeviceStatus() : Ready;
}

void SetPrinterStatus(uint8_t value) {
    statusSet = true;
    setStatus = value;
}

void SetPrinterJobHandler(PrinterJobHandler handler) { jobHandler = handler; }

int PrinterWrite(const void* bytes, size_t count) {
    if (kind == Target::Held) {
        held.append(static_cast<const char*>(bytes), count);
        return 0;
    }
    if (kind == Target::Command) {
        if (!CommandRunning()) {
            if (int error = StartJob()) return error;
        }
        return CommandWrite(bytes, count);
    }
    if (out < 0) {
        int error = StartJob();
        if (error != 0) return error;
    }
    return hostfs::WriteBytes(out, bytes, count);
}

int PrinterEndJob() {
    if (kind == Target::Held) {
        if (held.empty()) return 0;
        int result = jobHandler != nullptr ? jobHandler(path, held) : DosError::WriteFault;
        held.clear();
        return result;
    }
    if (kind == Target::Command) return CommandEnd();
    int result = 0;
    if (out >= 0) result = hostfs::CloseFd(out);
    out = -1;
    return result;
}

void SetPrinterGiveUp(bool (*check)()) { CommandGiveUp(check); }
void SetPrinterCommandTimeout(unsigned ms) { CommandTimeout(ms); }
