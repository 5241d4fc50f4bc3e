/*
 * Loads optional modules and system libraries at run time through dlopen, remembering each outcome
 * by name behind a mutex so that the first attempt's result, success or error, is what every later
 * caller gets. LoadModuleSymbol hands the real search to Load, which looks beside the executable
 * and then in ../lib/floppothek. SystemLibrary opens by soname without a search of its own.
 * RequiredLibrarySymbol combines SystemLibrary and LibrarySymbol and ends the process with 127
 * when either gives nullptr.
 */
#include "platform/module.h"
#include "platform/paths.h"

#include <dlfcn.h>
#include <stdio.h>
#include <unistd.h>

#include <map>
#include <mutex>

namespace {

const void* Load(const char* fileName, const char* symbol, const char* what, std::string& error) {
    std::string dir = ExecutableDir();
    if (dir.empty()) dir = ".";
    // The build-tree path is tried first, and the first file that exists decides: if dlopen fails
    // on it, the installed path is not tried.
    const std::string candidates[] = {dir + "/" + fileName, dir + "/../lib/floppothek/" + fileName};
    for (const std::string& path : candidates) {
        if (access(path.c_str(), F_OK) != 0) continue;
        void* handle = dlopen(path.c_str(), RTLD_NOW | RTLD_LOCAL);
        if (handle == nullptr) {
            error = dlerror();
            return nullptr;
        }
        const void* address = dlsym(handle, symbol);
        // A module that opens but lacks the symbol yields nullptr with this reason; its handle
        // stays open.
        if (address == nullptr) error = path + " is no " + what + " module";
        return address;
    }
    error = std::string("the ") + what + " module " + fileName + " is neither beside the program (" + dir +
            ") nor in " + dir + "/../lib/floppothek";
    return nullptr;
}

}  // namespace

const void* LoadModuleSymbol(const char* fileName, const char* symbol, const char* what, std::string& error) {
    // One attempt per module and run: a module missing at its first use stays missing.
    struct Outcome {
        const void* address = nullptr;
        std::string error;
    };
    // Never destroyed: a thread may still ask while the process ends.
    static std::mutex& lock = *new std::mutex;
    static std::map<std::string, Outcome>& tried = *new std::map<std::string, Outcome>;
    std::lock_guard<std::mutex> hold(lock);
    // The cache is keyed by fileName alone, so a later call for the same file with a different
    // symbol or `what` gets the first call's address and error.
    auto [it, first] = tried.try_emplace(fileName);
    if (first) it->second.address = Load(fileName, symbol, what, it->second.error);
    error = it->second.error;
    return it->second.address;
}

void* SystemLibrary(const char* soname) {
    static std::mutex& lock = *new std::mutex;   // never destroyed, as above
    static std::map<std::string, void*>& opened = *new std::map<std::string, void*>;
    std::lock_guard<std::mutex> hold(lock);
    auto [it, first] = opened.try_emplace(soname, nullptr);
    // A failed dlopen is cached as nullptr too, so that library is never retried in this run.
    if (first) it->second = dlopen(soname, RTLD_NOW | RTLD_LOCAL);
    return it->second;
}

void* LibrarySymbol(void* library, const char* name) { return library != nullptr ? dlsym(library, name) : nullptr; }

void* RequiredLibrarySymbol(const char* soname, const char* name) {
    void* library = SystemLibrary(soname);
    void* symbol = LibrarySymbol(library, name);
    if (symbol == nullptr) {
        // dlerror reports the latest dynamic-loader failure, from either the open or the symbol
        // lookup.
        fprintf(stderr, "floppothek: %s cannot be loaded from %s: %s\n", name, soname, dlerror());
        _exit(127);
    }
    return symbol;
}
