// What a backend (window or headless) provides to the platform core. Exactly
// one backend is active per run; its state stays private to its own file.
// The core (input.cpp) keeps the key queue and the mouse driver's state;
// backends feed them through the Push/Set calls at the end of this header.
#pragma once
#include <cstdint>
#include <string>

// Called once by InitGraph; opens the display. False with a reason when it cannot.
bool BackendOpen(std::string& reason);
// Called by CloseGraph; closes the display. Safe to call when not open.
void BackendClose();
// Called when the program polled and found no key: presents the frame if it
// changed, then waits for input (window: blocks for an event, at most a short
// while; headless: runs script lines until one gives input).
void BackendIdle();
// Called by Delay: presents, then lets ms milliseconds pass (real or virtual).
void BackendPause(unsigned ms);
// Called by the mouse driver when the program moves the pointer (function 4).
void BackendWarpPointer(int x, int y);
// Called by the mouse driver when the pointer's visibility changes.
void BackendPointerVisible(bool visible);
// Milliseconds since start (virtual in the headless backend).
uint64_t BackendTicks();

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
