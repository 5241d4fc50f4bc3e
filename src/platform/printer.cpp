// The printer channel: jobs go to a file, a printer device or a command's
// standard input, as --printer says; without it to the file LPT1.PRN in the
// start directory.
#include "platform/printer.h"

#include <fcntl.h>
#include <linux/lp.h>
#include <signal.h>
#include <spawn.h>
#include <sys/ioctl.h>
#include <sys/stat.h>
#include <sys/sysmacros.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <string>
#include <vector>

#include "platform/dos.h"

extern char** environ;

namespace {

enum class Target { File, Device, Command, Held };

Target kind = Target::File;
std::string path;                    // File, Device: where the bytes go; Held: the folder
std::vector<std::string> arguments;  // Command: the program and its arguments
std::string held;                    // Held: the bytes of the running job
PrinterJobHandler jobHandler = nullptr;

int out = -1;           // open while a job writes
pid_t child = -1;       // Command: the running command of the job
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

// Starts the job's command with its standard input on a pipe; the pipe's
// writing end becomes the job's output.
int StartCommand() {
    if (arguments.empty()) return DosError::FileNotFound;
    int ends[2];
    if (pipe2(ends, O_CLOEXEC) != 0) return DosError::WriteFault;
    posix_spawn_file_actions_t actions;
    posix_spawn_file_actions_init(&actions);
    posix_spawn_file_actions_adddup2(&actions, ends[0], STDIN_FILENO);
    // The program ignores SIGPIPE; the command gets the usual default back.
    posix_spawnattr_t attributes;
    posix_spawnattr_init(&attributes);
    sigset_t defaults;
    sigemptyset(&defaults);
    sigaddset(&defaults, SIGPIPE);
    posix_spawnattr_setsigdefault(&attributes, &defaults);
    posix_spawnattr_setflags(&attributes, POSIX_SPAWN_SETSIGDEF);
    std::vector<char*> argv;
    for (std::string& a : arguments) argv.push_back(a.data());
    argv.push_back(nullptr);
    pid_t pid = -1;
    int failed = posix_spawnp(&pid, argv[0], &actions, &attributes, argv.data(), environ);
    posix_spawn_file_actions_destroy(&actions);
    posix_spawnattr_destroy(&attributes);
    close(ends[0]);
    if (failed != 0) {
        close(ends[1]);
        return failed == ENOENT ? DosError::FileNotFound : DosError::WriteFault;
    }
    child = pid;
    out = ends[1];
    return 0;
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
            return StartCommand();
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
    int result = 0;
    if (out >= 0 && close(out) != 0) result = DosError::WriteFault;
    out = -1;
    if (child > 0) {
        int status = 0;
        pid_t done;
        do {
            done = waitpid(child, &status, 0);
        } while (done < 0 && errno == EINTR);
        if (done != child || !WIFEXITED(status) || WEXITSTATUS(status) != 0) result = DosError::WriteFault;
        child = -1;
    }
    return result;
}
