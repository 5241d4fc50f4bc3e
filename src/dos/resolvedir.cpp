// Finding the host directory a typed path names, case-insensitively (see dos.h).
#include <string>
#include <string_view>
#include <vector>

#include "dos/dos.h"

#include "platform/fileio.h"
#include "platform/hostfs.h"
#include "platform/system.h"

namespace {

// Upper case as the program's editors make it: a-z and the umlauts of code page 437.
std::string UpperCp437(std::string_view cp437) {
    std::string out(cp437);
    for (char& ch : out) {
        unsigned char c = static_cast<unsigned char>(ch);
        if (c >= 'a' && c <= 'z') c = static_cast<unsigned char>(c - 32);
        else if (c == 0x84) c = 0x8E;
        else if (c == 0x94) c = 0x99;
        else if (c == 0x81) c = 0x9A;
        ch = static_cast<char>(c);
    }
    return out;
}

std::string Join(const std::string& dir, const std::string& name) {
    return dir == "/" ? "/" + name : dir + "/" + name;
}

// The subdirectory of dir whose name is `part` in any case; the exact
// spelling first, then the first match in name order.
bool FindPart(const std::string& dir, const std::string& part, std::string& found) {
    if (platform::IsDirectory(Join(dir, part))) {
        found = Join(dir, part);
        return true;
    }
    std::string wanted = UpperCp437(Utf8ToCp437(part));
    std::string best;
    for (const std::string& name : platform::ListDirectory(dir)) {
        if (UpperCp437(Utf8ToCp437(name)) != wanted || !platform::IsDirectory(Join(dir, name))) continue;
        if (best.empty() || name < best) best = name;
    }
    if (best.empty()) return false;
    found = Join(dir, best);
    return true;
}

}  // namespace

int ResolveDirectory(std::string_view typed, std::string& resolved) {
    std::string path = Cp437ToUtf8(typed);
    while (!path.empty() && path.back() == ' ') path.pop_back();
    while (!path.empty() && path.front() == ' ') path.erase(path.begin());
    if (path.empty()) return DosError::PathNotFound;

    std::string dir;
    if (path[0] == '/' || path[0] == '\\') {
        dir = "/";
    } else {
        dir = hostfs::WorkingDirectory();
        if (dir.empty()) return DosError::PathNotFound;
    }
    size_t at = 0;
    while (at <= path.size()) {
        size_t end = path.find_first_of("/\\", at);
        if (end == std::string::npos) end = path.size();
        std::string part = path.substr(at, end - at);
        at = end + 1;
        if (part.empty() || part == ".") continue;
        if (part == "..") {
            size_t slash = dir.rfind('/');
            dir = slash == 0 || slash == std::string::npos ? "/" : dir.substr(0, slash);
            continue;
        }
        std::string next;
        if (!FindPart(dir, part, next)) return DosError::PathNotFound;
        dir = next;
    }
    resolved = DirectoryText(dir);
    return 0;
}
