// What a backend (window or headless) provides to the platform core. Exactly
// one backend is active per run; its state stays private to its own file.
// The core (input.cpp) keeps the key queue and the mouse driver's state;
// backends feed them through the Push/Set calls at the end of this header.
#pragma once
#include <cstdint>
#include <string>

// The operations of one backend. Each backend file defines one of these
// tables; the core picks one at start (Options.headless).
struct Backend {
    // Called once by InitGraph; opens the display. False with a reason when it cannot.
    bool (*open)(std::string& reason);
    // Called by CloseGraph and at exit; closes the display. Safe when not open.
    void (*close)();
    // Called when the program polled and found no key: presents the frame if it
    // changed, then waits for input (window: blocks until an event comes, or a
    // short while when a held button may be repeating; headless: runs script
    // lines until one gives input).
    void (*idle)();
    // Called by Delay: presents, then lets ms milliseconds pass (real or virtual).
    void (*pause)(unsigned ms);
    // Called before a slow operation that does not wait for input (reading a
    // diskette): shows the frame as it is now, so its status line is seen.
    void (*present)();
    // Called by the mouse driver when the program moves the pointer (function 4).
    void (*warpPointer)(int x, int y);
    // Called by the mouse driver when the pointer's visibility changes.
    void (*pointerVisible)(bool visible);
    // Milliseconds since start (virtual in the headless backend).
    uint64_t (*ticks)();
};
// A backend that shows nothing and waits for nothing, whose open fails
// through the given function: stands in where no real backend is there.
constexpr Backend InertBackend(bool (*open)(std::string& reason)) {
    return {open, [] {}, [] {}, [](unsigned) {}, [] {}, [](int, int) {}, [](bool) {}, []() -> uint64_t { return 0; }};
}
// The window backend, loaded from its module at the first use (see
// windowmodule.cpp); a stand-in whose open fails with the reason when the
// module cannot be loaded.
const Backend& WindowBackend();
extern const Backend HeadlessBackend;
// The backend of this run.
const Backend& ActiveBackend();
// Called by InitGraph: picks the run's backend (loading the window module
// when a window is wanted) and opens it.
bool OpenActiveBackend(std::string& reason);

// --- fed by the backends ---------------------------------------------------
// Appends one key byte to the keyboard queue.
void PushKey(uint8_t byte);
// Appends an extended key (0, then the scan code).
void PushExtendedKey(uint8_t scan);
// The pointing device moved or its buttons changed (screen pixels, button bits).
void SetMouseState(int x, int y, uint8_t buttons);
// Current pointer state as the driver sees it.
int MouseStateX();
int MouseStateY();
uint8_t MouseStateButtons();
bool PointerVisible();

// --- handed on by the backends -----------------------------------------------
// What reaches the window or the script that is meant for the drives and the
// printer port, which live on the floors above this one (the DOS services):
// a file dropped on the window, the script's insert, eject and printer
// lines, and the drives the window's title names. The program installs them
// at its start; a hook not installed does nothing (a source reads as "").
struct MachineHooks {
    void (*insertDiskette)(char drive, const std::string& hostPath) = nullptr;
    void (*ejectDiskette)(char drive) = nullptr;
    std::string (*driveSource)(char drive) = nullptr;
    uint32_t (*drivesGeneration)() = nullptr;
    void (*setPrinterStatus)(uint8_t status) = nullptr;
};
void SetMachineHooks(const MachineHooks& hooks);
// Called by the backends: the hooks in force.
void HookInsertDiskette(char drive, const std::string& hostPath);
void HookEjectDiskette(char drive);
std::string HookDriveSource(char drive);
uint32_t HookDrivesGeneration();
void HookSetPrinterStatus(uint8_t status);
