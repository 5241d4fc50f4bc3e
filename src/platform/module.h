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
