// The window backend lives in a module of its own (floppothek-window.so) that
// is loaded only when a window is opened: the window system's libraries then
// never load into headless runs, --dir or the commands, whose start-up they
// would dominate.
//
// The module is looked for beside the executable (the build tree) and in
// ../lib/floppothek/ relative to it (an installed tree: bin/ and
// lib/floppothek/ side by side). It calls back into the executable for the
// key queue, the raster and the drives, which the executable exports.
#include <dlfcn.h>
#include <unistd.h>

#include <string>

#include "platform/backend.h"

namespace {

constexpr const char* ModuleName = "floppothek-window.so";
// The one symbol the module exports: its Backend table.
constexpr const char* TableSymbol = "FloppothekWindowBackend";

std::string loadError;

std::string ExecutableDir() {
    char path[4096];
    ssize_t n = readlink("/proc/self/exe", path, sizeof path - 1);
    if (n <= 0) return ".";
    std::string p(path, static_cast<size_t>(n));
    size_t slash = p.rfind('/');
    return slash == std::string::npos ? "." : p.substr(0, slash);
}

const Backend* Load() {
    std::string dir = ExecutableDir();
    const std::string candidates[] = {dir + "/" + ModuleName, dir + "/../lib/floppothek/" + ModuleName};
    loadError.clear();
    for (const std::string& path : candidates) {
        if (access(path.c_str(), F_OK) != 0) continue;
        void* handle = dlopen(path.c_str(), RTLD_NOW | RTLD_LOCAL);
        if (handle == nullptr) {
            loadError = dlerror();
            return nullptr;
        }
        auto* table = static_cast<const Backend*>(dlsym(handle, TableSymbol));
        if (table == nullptr) loadError = path + " has no window backend";
        return table;
    }
    loadError = std::string("the window module ") + ModuleName + " is neither beside the program (" + dir +
                ") nor in " + dir + "/../lib/floppothek";
    return nullptr;
}

// Stands in when the module cannot be loaded: opening fails with the reason.
bool Unavailable(std::string& reason) {
    reason = loadError;
    return false;
}
void Nothing() {}
void NoPause(unsigned) {}
void NoWarp(int, int) {}
void NoPointer(bool) {}
uint64_t NoTicks() { return 0; }
const Backend Missing = {Unavailable, Nothing, Nothing, NoPause, Nothing, NoWarp, NoPointer, NoTicks};

}  // namespace

const Backend& WindowBackend() {
    static const Backend* table = Load();
    return table != nullptr ? *table : Missing;
}
