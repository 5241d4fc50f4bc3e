// Installed files and the user's data directory.
#include "platform/paths.h"

#include <cerrno>
#include <cstdlib>
#include <cstring>
#include <string>
#include <sys/stat.h>
#include <unistd.h>

namespace {


bool IsRegularFile(const std::string& path) {
    struct stat st;
    return stat(path.c_str(), &st) == 0 && S_ISREG(st.st_mode);
}

// mkdir -p: every missing directory along `path` is made.
bool MakeDirectories(const std::string& path) {
    // Makes each prefix that ends before a '/', then the whole path. For "/a/b", i = 2 gives "/a"
    // and i = 4 gives "/a/b"; the root itself is never made. EEXIST is accepted at each step.
    for (size_t i = 1; i <= path.size(); ++i) {
        if (i < path.size() && path[i] != '/') continue;
        std::string part = path.substr(0, i);
        if (mkdir(part.c_str(), 0755) != 0 && errno != EEXIST) return false;
    }
    // The final stat makes sure the path ended up a directory, so an existing plain file of that
    // name still gives false.
    struct stat st;
    return stat(path.c_str(), &st) == 0 && S_ISDIR(st.st_mode);
}

}  // namespace

// Resolved relative to the executable: "" when its directory cannot be told, or when the name is
// missing or not a regular file.
std::string InstalledDataFile(std::string_view name) {
    std::string dir = ExecutableDir();
    if (dir.empty()) return "";
    std::string path = dir + "/../share/floppothek/" + std::string(name);
    return IsRegularFile(path) ? path : "";
}

std::string UserDataHome(std::string& dir) {
    std::string base;
    const char* xdg = std::getenv("XDG_DATA_HOME");
    // XDG_DATA_HOME counts only when it is absolute; an unset or relative value falls back to
    // HOME/.local/share.
    if (xdg != nullptr && xdg[0] == '/') {
        base = xdg;
    } else {
        const char* home = std::getenv("HOME");
        if (home == nullptr || home[0] != '/') return "no home directory (HOME is not set)";
        base = std::string(home) + "/.local/share";
    }
    dir = base + "/floppothek";
    // errno still holds the failure of the mkdir or stat that ended MakeDirectories.
    if (!MakeDirectories(dir)) return "cannot create " + dir + ": " + std::strerror(errno);
    return "";
}

std::string EnterUserDataHome() {
    std::string dir;
    std::string error = UserDataHome(dir);
    if (!error.empty()) return error;
    // The directory is only entered after it exists; on any failure the current directory is
    // unchanged.
    if (chdir(dir.c_str()) != 0) return "cannot enter " + dir + ": " + std::strerror(errno);
    return "";
}

// The directory the running executable lives in, "" when it cannot be told.
std::string ExecutableDir() {
    char buffer[4096];
    // readlink adds no terminating NUL, hence the spare byte and the explicit length n; n <= 0
    // covers failure.
    ssize_t n = readlink("/proc/self/exe", buffer, sizeof buffer - 1);
    if (n <= 0) return "";
    std::string path(buffer, static_cast<size_t>(n));
    size_t slash = path.rfind('/');
    return slash == std::string::npos ? "" : path.substr(0, slash);
}
