// The printer channel: jobs go to a file, a printer device or a command's
// standard input, as --printer says; without it to the file LPT1.PRN in the
// start directory.
#include "platform/printer.h"

#include <fcntl.h>
#include <linux/lp.h>
#include <signal.h>
#include <sys/ioctl.h>
#include <sys/stat.h>
#include <sys/sysmacros.h>
#include <unistd.h>

#include <cerrno>
#include <string>
#include <vector>

#include "platform/dos.h"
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

// Device majors of the Linux printer drivers.
constexpr unsigned ParallelPrinterMajor = 6;
constexpr unsigned UsbPrinterMajor = 180;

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
    char cwd[4096];
    std::string dir = getcwd(cwd, sizeof cwd) != nullptr ? cwd : ".";
    return dir + "/" + name;
}

uint8_t DeviceStatus() {
    // O_NONBLOCK lets the lp driver open a printer that is off line, so
    // that its status can still be asked.
    int fd = open(path.c_str(), O_WRONLY | O_NONBLOCK | O_CLOEXEC);
    if (fd < 0) return Unreachable;
    uint8_t result = Ready;
    struct stat info;
    if (fstat(fd, &info) == 0 && S_ISCHR(info.st_mode)) {
        unsigned major = ::major(info.st_rdev);
        if (major == ParallelPrinterMajor || major == UsbPrinterMajor) {
            int value = 0;
            if (ioctl(fd, LPGETSTATUS, &value) != 0)
                result = Unreachable;
            else
                result = LpStatusToBios(value, major == UsbPrinterMajor);
        }
    }
    close(fd);
    return result;
}

int StartJob() {
    switch (kind) {
        case Target::File:
            out = open(path.c_str(), O_WRONLY | O_CREAT | O_APPEND | O_CLOEXEC, 0666);
            break;
        case Target::Device:
            out = open(path.c_str(), O_WRONLY | O_APPEND | O_CLOEXEC);
            break;
        case Target::Command:
            return CommandStart(arguments);
        case Target::Held:
            return 0;  // held in memory until the job ends
    }
    if (out >= 0) return 0;
    return errno == ENOENT ? DosError::FileNotFound
           : errno == EACCES ? DosError::AccessDenied
                             : DosError::WriteFault;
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
    signal(SIGPIPE, SIG_IGN);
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
    const char* next = static_cast<const char*>(bytes);
    while (count > 0) {
        ssize_t written = write(out, next, count);
        if (written < 0 && errno == EINTR) continue;
        if (written <= 0) return DosError::WriteFault;
        next += written;
        count -= static_cast<size_t>(written);
    }
    return 0;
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
    if (out >= 0 && close(out) != 0) result = DosError::WriteFault;
    out = -1;
    return result;
}

void SetPrinterGiveUp(bool (*check)()) { CommandGiveUp(check); }
void SetPrinterCommandTimeout(unsigned ms) { CommandTimeout(ms); }
