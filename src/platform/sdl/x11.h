// The one question the window asks X directly (Xlib's names clash with the
// program's, so it lives in a file of its own).
#pragma once
#include <SDL.h>

// True when the window is on an X display without a window manager: there
// full screen is asked of the window manager, nobody answers, and SDL ends
// up drawing for a size the window never got.
bool OnX11WithoutWindowManager(SDL_Window* window);
