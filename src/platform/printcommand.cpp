// The print job's command: its pipe, its time-outs and its end (see printcommand.h).
#include "platform/printcommand.h"

#include <fcntl.h>
#include <poll.h>
#include <signal.h>
#include <spawn.h>
#include <sys/ioctl.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <chrono>

#include "platform/doscodes.h"

extern char** environ;

namespace {

using Clock = std::chrono::steady_clock;

unsigned timeoutMs = 10000;
bool (*giveUp)() = nullptr;

pid_t child = -1;
int input = -1;    // the pipe's writing end: the job's bytes go in here
int unread = -1;   // the pipe's reading end, kept to count what the command left unread

// How long one wait lasts before the time-out and the give-up check are looked at again.
constexpr int SliceMs = 50;
// A job that waits this long is worth a look at the keyboard (a quick job never looks).
constexpr auto GiveUpAfter = std::chrono::milliseconds(100);

void CloseEnds() {
    if (input >= 0) close(input);
    if (unread >= 0) close(unread);
    input = unread = -1;
}

// Ends the job as failed: the command is killed and reaped.
int Fail() {
    CloseEnds();
    if (child > 0) {
        kill(child, SIGKILL);
        while (waitpid(child, nullptr, 0) < 0 && errno == EINTR) {
        }
        child = -1;
    }
    return DosError::WriteFault;
}

// True when the command has ended; its wait status in status.
bool Ended(int& status) {
    pid_t done;
    do {
        done = waitpid(child, &status, WNOHANG);
    } while (done < 0 && errno == EINTR);
    return done == child || done < 0;
}

bool UserGivesUp(Clock::time_point waitingSince) {
    return giveUp != nullptr && Clock::now() - waitingSince >= GiveUpAfter && giveUp();
}

}  // namespace

void CommandTimeout(unsigned ms) { timeoutMs = ms; }
void CommandGiveUp(bool (*check)()) { giveUp = check; }
bool CommandRunning() { return child > 0; }

int CommandStart(std::vector<std::string>& arguments) {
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
    sigaddset(&defaults, SIGXFSZ);
    posix_spawnattr_setsigdefault(&attributes, &defaults);
    posix_spawnattr_setflags(&attributes, POSIX_SPAWN_SETSIGDEF);
    std::vector<char*> argv;
    for (std::string& a : arguments) argv.push_back(a.data());
    argv.push_back(nullptr);
    pid_t pid = -1;
    int failed = posix_spawnp(&pid, argv[0], &actions, &attributes, argv.data(), environ);
    posix_spawn_file_actions_destroy(&actions);
    posix_spawnattr_destroy(&attributes);
    if (failed != 0) {
        close(ends[0]);
        close(ends[1]);
        return failed == ENOENT ? DosError::FileNotFound : DosError::WriteFault;
    }
    child = pid;
    unread = ends[0];
    input = ends[1];
    // Writes never block: a command that stops reading is noticed by the time-out.
    fcntl(input, F_SETFL, fcntl(input, F_GETFL) | O_NONBLOCK);
    return 0;
}

int CommandWrite(const void* bytes, size_t count) {
    if (child <= 0 || input < 0) return DosError::WriteFault;
    const char* next = static_cast<const char*>(bytes);
    Clock::time_point progress = Clock::now();
    while (count > 0) {
        ssize_t written = write(input, next, count);
        if (written > 0) {
            next += written;
            count -= static_cast<size_t>(written);
            progress = Clock::now();
            continue;
        }
        if (written < 0 && errno == EINTR) continue;
        if (written < 0 && errno != EAGAIN) return Fail();
        // The pipe is full: the command is not reading.
        int status;
        if (Ended(status)) return Fail();   // it ended without reading the whole job
        if (Clock::now() - progress >= std::chrono::milliseconds(timeoutMs)) return Fail();
        if (UserGivesUp(progress)) return Fail();
        pollfd p{input, POLLOUT, 0};
        poll(&p, 1, SliceMs);
    }
    return 0;
}

int CommandEnd() {
    if (child <= 0) {
        CloseEnds();
        return 0;
    }
    close(input);
    input = -1;
    const Clock::time_point closed = Clock::now();
    int status = 0;
    while (!Ended(status)) {
        if (Clock::now() - closed >= std::chrono::milliseconds(timeoutMs)) return Fail();
        if (UserGivesUp(closed)) return Fail();
        poll(nullptr, 0, SliceMs);
    }
    child = -1;
    int left = 0;
    if (ioctl(unread, FIONREAD, &left) != 0) left = 0;
    CloseEnds();
    if (!WIFEXITED(status) || WEXITSTATUS(status) != 0 || left > 0) return DosError::WriteFault;
    return 0;
}
