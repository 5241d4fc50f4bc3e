// The window backend lives in a module of its own (floppothek-window.so) that
// is loaded only when a window is opened: the window system's libraries then
// never load into headless runs, --dir or the commands, whose start-up they
// would dominate.
//
// The module is found as platform/module.h describes. It calls back into the
// executable for the key queue, the raster and the drives, which the
// executable exports.
#include <string>

#include "platform/backend.h"
#include "platform/module.h"

namespace {

std::string loadError;

// Stands in when the module cannot be loaded: opening fails with the reason.
bool Unavailable(std::string& reason) {
    reason = loadError;
    return false;
}
const Backend Missing = InertBackend(Unavailable);

}  // namespace

const Backend& WindowBackend() {
    // The one symbol the module exports: its Backend table.
    static const Backend* table = static_cast<const Backend*>(
        LoadModuleSymbol("floppothek-window.so", "FloppothekWindowBackend", "window", loadError));
    return table != nullptr ? *table : Missing;
}
