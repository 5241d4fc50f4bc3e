// The window backend: the raster in an SDL window, keyboard and mouse from
// its events.
//
// The frame is presented only when the program waits (idle or pause) and
// something changed: the raster, the shown palette, or the window (exposed,
// resized, full screen toggled). Idle blocks in SDL's event wait until an
// event comes; only while a mouse button is held (a stepper's arrows repeat
// then) does it look again after RepeatWaitMs. A waiting program thus wakes
// only for input.
//
// The picture is scaled to the largest 4:3 rectangle the window holds,
// letterboxed, with nearest-pixel scaling (sharp at every size). The renderer
// is SDL's software one unless Options.renderer asks for the accelerated one:
// a 640x480 raster needs no GPU, and the software renderer starts in half the
// time with a sixth of the memory and no helper threads.
//
// The title bar names the sources in drives A: and B:, refreshed whenever a
// drop, an insert or an eject changes them.
//
// A close request from the window system (the title bar's close button,
// Alt+F4) goes to the program as RequestClose, which leads it out through its
// own questions. SIGTERM, SIGHUP and SIGINT are taken by a thread of their
// own that wakes the event wait, so the program ends at its next wait,
// between records.
//
// The pointer is the system's own cursor over the window, shown exactly while
// the driver's counter is 0; its visibility is applied when the frame is
// presented, so a hide-draw-show sequence between two waits never flickers.
#include <SDL.h>
#include <signal.h>
#include <unistd.h>

#include <algorithm>
#include <cctype>
#include <chrono>
#include <cstring>
#include <string>

#include "platform/backend.h"
#include "platform/graph.h"
#include "platform/keys.h"
#include "platform/sdl/x11.h"
#include "platform/system.h"

namespace {

constexpr Uint32 IdleWaitMs = 100;
constexpr int RepeatWaitMs = 50;

SDL_Window* window = nullptr;
SDL_Renderer* renderer = nullptr;
SDL_Texture* texture = nullptr;
bool videoStarted = false;
Uint32 wakeEvent = 0;              // pushed by the signal thread; 0 = not registered
uint32_t shownDrives = 0;          // HookDrivesGeneration() of the title bar
// The window's place before full screen, restored when it ends (without a
// window manager nobody else restores it).
bool fullScreen = false;
SDL_Rect windowedPlace = {0, 0, 0, 0};

bool frameDirty = true;            // window exposed or resized: present even when unchanged
uint32_t shownGeneration = 0;
uint32_t shownPalette[16] = {};
bool pointerWanted = false;        // the driver's counter is 0
bool pointerShown = true;          // what SDL currently shows
uint8_t buttons = 0;
bool swallowText = false;          // the last key down was taken as a key code, not as text
// A character key pressed with the right Alt alone, waiting for its text:
// right Alt is AltGr on many layouts, so the text decides (see TextInput).
SDL_Keycode pendingSym = 0;        // 0: none
int pendingAltCode = NoKey;

const auto startTime = std::chrono::steady_clock::now();

// Where the raster lands in the renderer's output: the largest 4:3 rectangle
// that fits, centred; black bars around.
SDL_Rect RasterRect() {
    int w = ScreenWidth, h = ScreenHeight;
    SDL_GetRendererOutputSize(renderer, &w, &h);
    RasterPlace p = FitRaster(w, h);
    return SDL_Rect{p.x, p.y, p.w, p.h};
}

// Renderer output pixels per window coordinate (differs on high-density displays).
void OutputPerWindow(double& fx, double& fy) {
    int ww = 1, wh = 1, ow = 1, oh = 1;
    SDL_GetWindowSize(window, &ww, &wh);
    SDL_GetRendererOutputSize(renderer, &ow, &oh);
    fx = ww > 0 ? static_cast<double>(ow) / ww : 1.0;
    fy = wh > 0 ? static_cast<double>(oh) / wh : 1.0;
}

// A window position to a raster pixel, kept on the screen.
void WindowToRaster(int wx, int wy, int& x, int& y) {
    double fx, fy;
    OutputPerWindow(fx, fy);
    SDL_Rect r = RasterRect();
    x = static_cast<int>((wx * fx - r.x) * ScreenWidth / r.w);
    y = static_cast<int>((wy * fy - r.y) * ScreenHeight / r.h);
    if (wx * fx < r.x) x = 0;
    if (wy * fy < r.y) y = 0;
    x = std::clamp(x, 0, ScreenWidth - 1);
    y = std::clamp(y, 0, ScreenHeight - 1);
}

// The title bar: the program's name and what drives A: and B: hold.
std::string DrivesTitle() {
    std::string title = "Floppothek";
    for (char drive : {'A', 'B'}) {
        std::string source = HookDriveSource(drive);
        size_t slash = source.find_last_of('/');
        if (slash != std::string::npos && slash + 1 < source.size()) source.erase(0, slash + 1);
        title += std::string(" \u2013 ") + drive + ": " + (source.empty() ? std::string(TranslateMessage("leer")) : source);
    }
    return title;
}

void ShowDrivesInTitle() {
    uint32_t generation = HookDrivesGeneration();
    if (generation == shownDrives) return;
    shownDrives = generation;
    SDL_SetWindowTitle(window, DrivesTitle().c_str());
}

void Present() {
    if (window == nullptr) return;
    ShowDrivesInTitle();
    if (pointerShown != pointerWanted) {
        SDL_ShowCursor(pointerWanted ? SDL_ENABLE : SDL_DISABLE);
        pointerShown = pointerWanted;
    }
    uint32_t palette[16];
    for (int c = 0; c < 16; ++c) palette[c] = ShownColour(c);
    bool changed = RasterGeneration() != shownGeneration ||
                   std::memcmp(palette, shownPalette, sizeof palette) != 0;
    if (!changed && !frameDirty) return;
    if (changed) {
        void* pixels = nullptr;
        int pitch = 0;
        if (SDL_LockTexture(texture, nullptr, &pixels, &pitch) == 0) {
            const uint8_t* src = RasterPixels();
            for (int y = 0; y < ScreenHeight; ++y) {
                uint32_t* row = reinterpret_cast<uint32_t*>(static_cast<uint8_t*>(pixels) + y * pitch);
                for (int x = 0; x < ScreenWidth; ++x) row[x] = 0xFF000000u | palette[src[x] & 0x0F];
                src += ScreenWidth;
            }
            SDL_UnlockTexture(texture);
        }
        shownGeneration = RasterGeneration();
        std::memcpy(shownPalette, palette, sizeof palette);
    }
    SDL_SetRenderDrawColor(renderer, 0, 0, 0, 255);
    SDL_RenderClear(renderer);
    SDL_Rect dst = RasterRect();
    SDL_RenderCopy(renderer, texture, nullptr, &dst);
    SDL_RenderPresent(renderer);
    frameDirty = false;
}

KeyModifier ModifierOf(Uint16 mod) {
    if (mod & KMOD_ALT) return KeyModifier::Alt;
    if (mod & KMOD_CTRL) return KeyModifier::Ctrl;
    if (mod & KMOD_SHIFT) return KeyModifier::Shift;
    return KeyModifier::None;
}

// The named key of an SDL key; numLock decides what the keypad's keys are.
bool NamedKeyOf(SDL_Keycode sym, bool numLock, NamedKey& key) {
    struct Row { SDL_Keycode sym; NamedKey key; };
    static constexpr Row Always[] = {
        {SDLK_RETURN, NamedKey::Enter}, {SDLK_KP_ENTER, NamedKey::Enter}, {SDLK_ESCAPE, NamedKey::Esc},
        {SDLK_BACKSPACE, NamedKey::Backspace}, {SDLK_TAB, NamedKey::Tab},
        {SDLK_UP, NamedKey::Up}, {SDLK_DOWN, NamedKey::Down}, {SDLK_LEFT, NamedKey::Left},
        {SDLK_RIGHT, NamedKey::Right}, {SDLK_PAGEUP, NamedKey::PgUp}, {SDLK_PAGEDOWN, NamedKey::PgDn},
        {SDLK_HOME, NamedKey::Home}, {SDLK_END, NamedKey::End}, {SDLK_INSERT, NamedKey::Ins},
        {SDLK_DELETE, NamedKey::Del}, {SDLK_F1, NamedKey::F1}, {SDLK_F2, NamedKey::F2},
        {SDLK_F3, NamedKey::F3}, {SDLK_F4, NamedKey::F4}, {SDLK_F5, NamedKey::F5},
        {SDLK_F6, NamedKey::F6}, {SDLK_F7, NamedKey::F7}, {SDLK_F8, NamedKey::F8},
        {SDLK_F9, NamedKey::F9}, {SDLK_F10, NamedKey::F10}, {SDLK_F11, NamedKey::F11},
        {SDLK_F12, NamedKey::F12}};
    // Without Num Lock the keypad is the cursor block.
    static constexpr Row Keypad[] = {
        {SDLK_KP_8, NamedKey::Up}, {SDLK_KP_2, NamedKey::Down}, {SDLK_KP_4, NamedKey::Left},
        {SDLK_KP_6, NamedKey::Right}, {SDLK_KP_9, NamedKey::PgUp}, {SDLK_KP_3, NamedKey::PgDn},
        {SDLK_KP_7, NamedKey::Home}, {SDLK_KP_1, NamedKey::End}, {SDLK_KP_0, NamedKey::Ins},
        {SDLK_KP_PERIOD, NamedKey::Del}};
    for (const Row& r : Always) {
        if (r.sym == sym) {
            key = r.key;
            return true;
        }
    }
    if (!numLock) {
        for (const Row& r : Keypad) {
            if (r.sym == sym) {
                key = r.key;
                return true;
            }
        }
    }
    return false;
}

// Alt+Enter: full screen on the window's display, and back to the window's
// former place and size. Without a window manager the window itself covers
// the display, borderless.
bool borderlessFull = false;
void ToggleFullScreen() {
    if (!fullScreen) {
        SDL_GetWindowPosition(window, &windowedPlace.x, &windowedPlace.y);
        SDL_GetWindowSize(window, &windowedPlace.w, &windowedPlace.h);
        borderlessFull = OnX11WithoutWindowManager(window);
        SDL_Rect bounds;
        if (borderlessFull && SDL_GetDisplayBounds(SDL_GetWindowDisplayIndex(window), &bounds) == 0) {
            SDL_SetWindowBordered(window, SDL_FALSE);
            SDL_SetWindowPosition(window, bounds.x, bounds.y);
            SDL_SetWindowSize(window, bounds.w, bounds.h);
            fullScreen = true;
        } else {
            borderlessFull = false;
            fullScreen = SDL_SetWindowFullscreen(window, SDL_WINDOW_FULLSCREEN_DESKTOP) == 0;
        }
    } else {
        if (borderlessFull)
            SDL_SetWindowBordered(window, SDL_TRUE);
        else
            SDL_SetWindowFullscreen(window, 0);
        fullScreen = false;
        SDL_SetWindowSize(window, windowedPlace.w, windowedPlace.h);
        SDL_SetWindowPosition(window, windowedPlace.x, windowedPlace.y);
    }
    frameDirty = true;
}

// A key went down; true when it produced input for the program.
bool KeyDown(const SDL_KeyboardEvent& e) {
    Uint16 mod = e.keysym.mod;
    SDL_Keycode sym = e.keysym.sym;
    swallowText = false;
    pendingSym = 0;
    if ((sym == SDLK_RETURN || sym == SDLK_KP_ENTER) && (mod & KMOD_ALT)) {
        ToggleFullScreen();
        swallowText = true;
        return false;
    }
    KeyModifier modifier = ModifierOf(mod);
    // AltGr is a character modifier, not Alt: its characters come as text.
    if (mod & KMOD_MODE) return false;
    NamedKey key;
    if (NamedKeyOf(sym, (mod & KMOD_NUM) != 0, key)) {
        PushKeyCode(NamedKeyCode(key, modifier));
        swallowText = true;
        return true;
    }
    // Space comes as text, unless Ctrl or Alt give it a code of its own.
    if (sym == SDLK_SPACE && (modifier == KeyModifier::Ctrl || modifier == KeyModifier::Alt)) {
        PushKeyCode(NamedKeyCode(NamedKey::Space, modifier));
        swallowText = true;
        return true;
    }
    // Right Alt alone (AltGr on X11 comes this way): decided by the text that follows.
    if (modifier == KeyModifier::Alt && (mod & KMOD_RALT) && !(mod & (KMOD_LALT | KMOD_CTRL)) &&
        sym > 0 && sym < 0x80) {
        pendingSym = sym;
        pendingAltCode = ModifiedCharKeyCode(static_cast<char>(sym), modifier);
        return false;
    }
    // Ctrl+letter and Alt+letter/digit by the letter the layout puts on the key.
    if ((modifier == KeyModifier::Ctrl || modifier == KeyModifier::Alt) && sym >= 0 && sym < 0x80) {
        int code = ModifiedCharKeyCode(static_cast<char>(sym), modifier);
        swallowText = true;
        if (code != NoKey) {
            PushKeyCode(code);
            return true;
        }
    }
    return false;
}

// Typed text (UTF-8) arrives as code page 437 bytes; a character that code
// page 437 lacks (the euro sign) types nothing, as on a DOS keyboard.
bool TextInput(const char* text) {
    if (swallowText) {  // the text of a key already taken; only that one event
        swallowText = false;
        return false;
    }
    if (pendingSym != 0) {
        SDL_Keycode sym = pendingSym;
        pendingSym = 0;
        // The key's own character: the layout puts nothing on AltGr there, so it is Alt+key.
        if (text[0] != '\0' && text[1] == '\0' && std::tolower(static_cast<unsigned char>(text[0])) == sym) {
            PushKeyCode(pendingAltCode);
            return pendingAltCode != NoKey;
        }
    }
    std::string bytes, one, error;
    for (const char* p = text; *p != '\0';) {
        const char* next = p + 1;
        while ((*next & 0xC0) == 0x80) ++next;
        if (Utf8TextToCp437(std::string_view(p, static_cast<size_t>(next - p)), one, error)) bytes += one;
        p = next;
    }
    for (char c : bytes) PushKey(static_cast<uint8_t>(c));
    return !bytes.empty();
}

uint8_t ButtonBit(Uint8 button) {
    switch (button) {
        case SDL_BUTTON_LEFT: return 1;
        case SDL_BUTTON_RIGHT: return 2;
        case SDL_BUTTON_MIDDLE: return 4;
    }
    return 0;
}

void MouseAt(int wx, int wy) {
    int x, y;
    WindowToRaster(wx, wy, x, y);
    SetMouseState(x, y, buttons);
}

// Handles one event; true when the program should look at its input now
// (a key or a change of the buttons), so later events wait for the next idle.
bool HandleEvent(const SDL_Event& e) {
    switch (e.type) {
        case SDL_QUIT:  // with SDL's own signal handlers off, only a close request
            RequestClose();
            return true;
        case SDL_WINDOWEVENT:
            switch (e.window.event) {
                case SDL_WINDOWEVENT_CLOSE:
                    RequestClose();
                    return true;
                case SDL_WINDOWEVENT_EXPOSED:
                case SDL_WINDOWEVENT_SIZE_CHANGED:
                case SDL_WINDOWEVENT_RESIZED:
                case SDL_WINDOWEVENT_RESTORED:
                    frameDirty = true;
                    break;
                case SDL_WINDOWEVENT_FOCUS_LOST:
                    if (buttons != 0) {
                        buttons = 0;
                        SetMouseState(MouseStateX(), MouseStateY(), 0);
                        return true;
                    }
                    break;
            }
            return false;
        case SDL_KEYDOWN:
            return KeyDown(e.key);
        case SDL_TEXTINPUT:
            return TextInput(e.text.text);
        case SDL_MOUSEMOTION:
            MouseAt(e.motion.x, e.motion.y);
            return false;
        case SDL_MOUSEBUTTONDOWN:
            buttons |= ButtonBit(e.button.button);
            MouseAt(e.button.x, e.button.y);
            return true;
        case SDL_MOUSEBUTTONUP:
            buttons &= static_cast<uint8_t>(~ButtonBit(e.button.button));
            MouseAt(e.button.x, e.button.y);
            return true;
        case SDL_DROPFILE: {
            char drive = (SDL_GetModState() & KMOD_SHIFT) ? 'B' : 'A';
            HookInsertDiskette(drive, e.drop.file);
            SDL_free(e.drop.file);
            Present();  // the title bar shows the new source at once
            return false;
        }
    }
    // The signal thread's wake-up: the program looks at its state now.
    if (wakeEvent != 0 && e.type == wakeEvent) return true;
    return false;
}

void Close() {
    if (texture != nullptr) SDL_DestroyTexture(texture);
    if (renderer != nullptr) SDL_DestroyRenderer(renderer);
    if (window != nullptr) SDL_DestroyWindow(window);
    texture = nullptr;
    renderer = nullptr;
    window = nullptr;
    // The video subsystem itself stays up until the process ends: quitting it
    // unloads the X libraries, and the few bytes they never free would then
    // show under the leak checker as leaks of unknown origin, which no
    // suppression can name.
}

// The signals that ask the program to end: SIGTERM, SIGHUP and SIGINT.
sigset_t TerminationSignals() {
    sigset_t set;
    sigemptyset(&set);
    sigaddset(&set, SIGTERM);
    sigaddset(&set, SIGHUP);
    sigaddset(&set, SIGINT);
    return set;
}

// Takes SIGTERM, SIGHUP and SIGINT for the whole process (they are blocked in
// every other thread) and hands each to the program, waking its event wait.
int SignalThread(void*) {
    sigset_t set = TerminationSignals();
    for (;;) {
        int signal = 0;
        if (sigwait(&set, &signal) != 0) continue;
        if (TerminationRequested()) _exit(128 + signal);  // asked twice: the program no longer waits
        RequestTermination(signal);
        SDL_Event e;
        SDL_zero(e);
        e.type = wakeEvent;
        SDL_PushEvent(&e);
    }
    return 0;
}

void StartSignalThread() {
    if (wakeEvent != 0) return;
    wakeEvent = SDL_RegisterEvents(1);
    if (wakeEvent == static_cast<Uint32>(-1)) {
        wakeEvent = 0;
        return;
    }
    sigset_t set = TerminationSignals();
    pthread_sigmask(SIG_BLOCK, &set, nullptr);
    if (SDL_Thread* thread = SDL_CreateThread(SignalThread, "signals", nullptr)) SDL_DetachThread(thread);
    else pthread_sigmask(SIG_UNBLOCK, &set, nullptr);
}

bool Open(std::string& reason) {
    SDL_SetHint(SDL_HINT_RENDER_SCALE_QUALITY, "0");
    SDL_SetHint(SDL_HINT_VIDEO_ALLOW_SCREENSAVER, "1");
    // Signals are the program's (see StartSignalThread); a close request is
    // the window's close event, not the end of the last window.
    SDL_SetHint(SDL_HINT_NO_SIGNAL_HANDLERS, "1");
    SDL_SetHint(SDL_HINT_QUIT_ON_LAST_WINDOW_CLOSE, "0");
    bool accelerated = Options.renderer == "accelerated";
    if (!accelerated) SDL_SetHint(SDL_HINT_FRAMEBUFFER_ACCELERATION, "0");
    if (!videoStarted && SDL_InitSubSystem(SDL_INIT_VIDEO) != 0) {
        reason = SDL_GetError();
        return false;
    }
    // Without a display SDL falls back to drivers that show nothing; a window
    // nobody can see would wait for input forever, so that counts as failure
    // unless such a driver was asked for by name.
    const char* driver = SDL_GetCurrentVideoDriver();
    const char* asked = SDL_getenv("SDL_VIDEODRIVER");
    if (driver != nullptr && (std::strcmp(driver, "offscreen") == 0 || std::strcmp(driver, "dummy") == 0) &&
        (asked == nullptr || std::strstr(asked, driver) == nullptr)) {
        SDL_QuitSubSystem(SDL_INIT_VIDEO);
        const char* x11 = SDL_getenv("DISPLAY");
        const char* wayland = SDL_getenv("WAYLAND_DISPLAY");
        if (x11 != nullptr && *x11 != '\0')
            reason = std::string("the display ") + x11 + " cannot be reached";
        else if (wayland != nullptr && *wayland != '\0')
            reason = std::string("the Wayland display ") + wayland + " cannot be reached";
        else
            reason = "no display (DISPLAY and WAYLAND_DISPLAY are not set)";
        return false;
    }
    videoStarted = true;
    // The scale asked for, made smaller while the window would not fit the desktop.
    int scale = std::max(Options.scale, 1);
    SDL_Rect usable;
    if (SDL_GetDisplayUsableBounds(0, &usable) == 0) {
        while (scale > 1 && (ScreenWidth * scale > usable.w || ScreenHeight * scale > usable.h)) --scale;
    }
    window = SDL_CreateWindow(DrivesTitle().c_str(), SDL_WINDOWPOS_CENTERED, SDL_WINDOWPOS_CENTERED,
                              ScreenWidth * scale, ScreenHeight * scale, SDL_WINDOW_RESIZABLE);
    if (window == nullptr) {
        reason = SDL_GetError();
        Close();
        return false;
    }
    SDL_SetWindowMinimumSize(window, ScreenWidth / 2, ScreenHeight / 2);
    if (accelerated) renderer = SDL_CreateRenderer(window, -1, SDL_RENDERER_ACCELERATED);
    if (renderer == nullptr) renderer = SDL_CreateRenderer(window, -1, SDL_RENDERER_SOFTWARE);
    if (renderer != nullptr)
        texture = SDL_CreateTexture(renderer, SDL_PIXELFORMAT_ARGB8888, SDL_TEXTUREACCESS_STREAMING,
                                    ScreenWidth, ScreenHeight);
    if (renderer == nullptr || texture == nullptr) {
        reason = SDL_GetError();
        Close();
        return false;
    }
    SDL_StartTextInput();
    SDL_ShowCursor(SDL_DISABLE);
    pointerShown = false;
    pointerWanted = PointerVisible();
    buttons = 0;
    swallowText = false;
    frameDirty = true;
    shownGeneration = RasterGeneration() - 1;
    shownDrives = HookDrivesGeneration();
    fullScreen = false;
    StartSignalThread();
    return true;
}

void Idle() {
    if (window == nullptr) {  // no display: there is nothing to wait for
        SDL_Delay(IdleWaitMs);
        return;
    }
    Present();
    SDL_Event e;
    // Nothing is timed while no button is held: wait for the next event.
    int got = buttons != 0 ? SDL_WaitEventTimeout(&e, RepeatWaitMs) : SDL_WaitEvent(&e);
    if (!got) return;
    if (HandleEvent(e)) return;
    // Take what else is queued, up to the next key or button change.
    while (SDL_PollEvent(&e)) {
        if (HandleEvent(e)) return;
    }
}

void Pause(unsigned ms) {
    Present();
    SDL_Delay(ms);
}

void WarpPointer(int x, int y) {
    // Only a pointer that is over the window is moved; one elsewhere on the desktop is the user's.
    if (window == nullptr || SDL_GetMouseFocus() != window) return;
    double fx, fy;
    OutputPerWindow(fx, fy);
    SDL_Rect r = RasterRect();
    int wx = static_cast<int>((r.x + (x * r.w + r.w / 2) / ScreenWidth) / fx);
    int wy = static_cast<int>((r.y + (y * r.h + r.h / 2) / ScreenHeight) / fy);
    SDL_WarpMouseInWindow(window, wx, wy);
}

void PointerVisibleChanged(bool visible) { pointerWanted = visible; }

uint64_t Ticks() {
    return static_cast<uint64_t>(std::chrono::duration_cast<std::chrono::milliseconds>(
                                     std::chrono::steady_clock::now() - startTime)
                                     .count());
}

}  // namespace

// The module's one entry point, looked up by name when it is loaded.
extern "C" const Backend FloppothekWindowBackend;
extern "C" const Backend FloppothekWindowBackend = {Open,    Close,       Idle, Pause, Present,
                                                   WarpPointer, PointerVisibleChanged, Ticks};
