// The keyboard queue, the pauses and the mouse driver. The backends feed keys
// and pointer state in; the program reads them through KeyPressed/ReadKey and
// MouseInterrupt, and every read that finds nothing hands the time to the
// backend's idle, so that no poll loop ever spins a core.
#include "platform/input.h"

#include <algorithm>
#include <deque>

#include "platform/backend.h"
#include "platform/graph.h"
#include "platform/system.h"

namespace {

std::deque<uint8_t> keyQueue;

// The driver's state: position in screen pixels, button bits, and the
// show/hide counter (0 = visible, below 0 = hidden). The driver starts hidden.
int mouseX = ScreenWidth / 2;
int mouseY = ScreenHeight / 2;
uint8_t mouseButtons = 0;
int showCounter = -1;

// Position queries since the program last looked at the keyboard or paused.
// A loop that polls only the mouse gets an idle call every so many queries.
int queriesSinceWait = 0;
constexpr int QueriesPerIdle = 256;

void SetShowCounter(int value) {
    bool wasVisible = showCounter == 0;
    showCounter = value;
    if (wasVisible != (showCounter == 0)) ActiveBackend().pointerVisible(showCounter == 0);
}

int ClampX(int x) { return std::clamp(x, 0, ScreenWidth - 1); }
int ClampY(int y) { return std::clamp(y, 0, ScreenHeight - 1); }

}  // namespace

namespace {

// Until the display is opened the window's module is not loaded: what runs
// before (a diskette read by --dir presents its status) goes to this table.
bool NotOpen(std::string& reason) {
    reason = "not opened";
    return false;
}
const Backend Unopened = InertBackend(NotOpen);

const Backend* opened = nullptr;

}  // namespace

const Backend& ActiveBackend() {
    if (opened != nullptr) return *opened;
    return Options.headless ? HeadlessBackend : Unopened;
}

bool OpenActiveBackend(std::string& reason) {
    opened = Options.headless ? &HeadlessBackend : &WindowBackend();
    return opened->open(reason);
}

bool KeyPressed() {
    queriesSinceWait = 0;
    if (keyQueue.empty()) {
        ActiveBackend().idle();
        EndIfTerminationRequested();
    }
    return !keyQueue.empty();
}

void CarryOnCloseRequest() {
    if (CloseRequestPending() && keyQueue.empty()) keyQueue.push_back(27);
}

uint8_t ReadKey() {
    queriesSinceWait = 0;
    while (keyQueue.empty()) {
        ActiveBackend().idle();
        EndIfTerminationRequested();
    }
    uint8_t key = keyQueue.front();
    keyQueue.pop_front();
    return key;
}

bool EscapeWaiting() {
    queriesSinceWait = 0;
    if (keyQueue.empty()) ActiveBackend().idle();
    if (keyQueue.empty() || keyQueue.front() != 27) return false;
    keyQueue.pop_front();
    return true;
}

void Delay(unsigned ms) {
    queriesSinceWait = 0;
    ActiveBackend().pause(ms);
}

void MouseInterrupt(MouseRegisters& regs) {
    switch (regs.ax) {
        case 0:  // reset: hidden, centred; reports a driver with three buttons
            SetShowCounter(-1);
            mouseX = ScreenWidth / 2;
            mouseY = ScreenHeight / 2;
            ActiveBackend().warpPointer(mouseX, mouseY);
            regs.ax = 0xFFFF;
            regs.bx = 3;
            break;
        case 1:  // show: the counter rises to 0 and no further
            SetShowCounter(std::min(showCounter + 1, 0));
            break;
        case 2:  // hide
            SetShowCounter(std::max(showCounter - 1, -32768));
            break;
        case 3:  // position and buttons
            if (++queriesSinceWait >= QueriesPerIdle) {
                queriesSinceWait = 0;
                ActiveBackend().idle();
                EndIfTerminationRequested();
            }
            regs.bx = mouseButtons;
            regs.cx = static_cast<uint16_t>(mouseX);
            regs.dx = static_cast<uint16_t>(mouseY);
            break;
        case 4:  // move the pointer (signed words, kept on the screen)
            mouseX = ClampX(static_cast<int16_t>(regs.cx));
            mouseY = ClampY(static_cast<int16_t>(regs.dx));
            ActiveBackend().warpPointer(mouseX, mouseY);
            break;
        default:  // functions the program does not use leave the block as it is
            break;
    }
}

void PushKey(uint8_t byte) { keyQueue.push_back(byte); }

void PushExtendedKey(uint8_t scan) {
    keyQueue.push_back(0);
    keyQueue.push_back(scan);
}

void SetMouseState(int x, int y, uint8_t buttons) {
    mouseX = ClampX(x);
    mouseY = ClampY(y);
    mouseButtons = buttons;
}

int MouseStateX() { return mouseX; }
int MouseStateY() { return mouseY; }
uint8_t MouseStateButtons() { return mouseButtons; }
bool PointerVisible() { return showCounter == 0; }

// ---- the window's close request -----------------------------------------------
// A close request is an Esc in the key queue plus a flag the screens read on
// their way out; it lives beside the queue it feeds.
namespace {
bool closePending = false;
}  // namespace

void RequestClose() {
    closePending = true;
    PushKey(27);
}

bool CloseRequestPending() { return closePending; }

void DropCloseRequest() { closePending = false; }

// ---- the hooks the backends hand on through ------------------------------------

namespace {
MachineHooks machineHooks;
}  // namespace

void SetMachineHooks(const MachineHooks& hooks) { machineHooks = hooks; }

void HookInsertDiskette(char drive, const std::string& hostPath) {
    if (machineHooks.insertDiskette) machineHooks.insertDiskette(drive, hostPath);
}

void HookEjectDiskette(char drive) {
    if (machineHooks.ejectDiskette) machineHooks.ejectDiskette(drive);
}

std::string HookDriveSource(char drive) {
    return machineHooks.driveSource ? machineHooks.driveSource(drive) : std::string();
}

uint32_t HookDrivesGeneration() { return machineHooks.drivesGeneration ? machineHooks.drivesGeneration() : 0; }

void HookSetPrinterStatus(uint8_t status) {
    if (machineHooks.setPrinterStatus) machineHooks.setPrinterStatus(status);
}
