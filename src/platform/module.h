// The program's optional parts that need heavy libraries (the window, the
// PDF drawing) are modules of their own, loaded only by the runs that use
// them: their libraries then never load into --dir, headless runs or the
// commands, whose start-up they would dominate.
//
// A module is looked for beside the executable (the build tree) and in
// ../lib/floppothek/ relative to it (an installed tree: bin/ and
// lib/floppothek/ side by side).
#pragma once
#include <string>

// Loads the module fileName (once; later calls return the same result) and
// returns the address of its exported symbol, or nullptr with a one-line
// reason in error. `what` names the module in that reason ("window").
const void* LoadModuleSymbol(const char* fileName, const char* symbol, const char* what, std::string& error);

// A shared library of the system by its soname (e.g. "libsqlite3.so.0"),
// loaded at the first call: for libraries only some runs need, which the
// program then does not link. nullptr when it cannot be loaded.
void* SystemLibrary(const char* soname);
// The address of the library's symbol, or nullptr.
void* LibrarySymbol(void* library, const char* name);
// A symbol of a system library some work cannot be done without: when the
// library or the symbol is missing the run ends with exit code 127 and a
// message, as the dynamic loader ends a program whose linked library is.
void* RequiredLibrarySymbol(const char* soname, const char* name);
