#include "print/channel.h"

#include <cstdint>

#include "app/loop.h"
#include "platform/input.h"
#include "platform/printer.h"
#include "ui/cp437.h"
#include "ui/draw.h"
#include "ui/mouse.h"

namespace {

// A write of the running job has failed: nothing more is sent until the job ends.
bool jobFailed = false;

void Send(std::string_view bytes) {
    if (jobFailed || bytes.empty()) return;
    if (PrinterWrite(bytes.data(), bytes.size()) != 0) jobFailed = true;
}

// Reads keys, upper-cased into LastKey, until one of the two is pressed.
void WaitForEither(uint8_t first, uint8_t second) {
    do {
        LastKey = UpCase(ReadKey());
    } while (LastKey != first && LastKey != second);
}

void StatusMessage(int x1, std::string_view text) {
    FillBox(x1, 462, 628, 476, 4);
    DrawText(15, 40, 465, text);
}

}  // namespace

bool PrinterReady() { return (PrinterStatus() & 0xB8) == 0x90; }

bool PrinterCheck() {
    jobFailed = false;
    while (!PrinterReady()) {
        StatusMessage(12, " ** Drucker nicht bereit ──> überprüfen **    <B> - weiter  <Q> - Quit"_cp);
        WaitForEither('B', 'Q');
        if (LastKey == 'Q') break;
    }
    if (!PrinterReady()) return false;
    StatusMessage(10, " *** Drucker bereit ***    <W> - weiter  <Q> - Quit");
    WaitForEither('W', 'Q');
    if (LastKey == 'Q') return false;
    StatusMessage(10, "             ******* D r u c k e r     a r b e i t e t *******");
    Delay(0);  // shows the message on the screen while the job is written
    // Esc while the message shows gives a waiting job up at once.
    SetPrinterGiveUp(EscapeWaiting);
    PrinterReset();
    return true;
}

void PrinterReset() { Send("\x1B\x40"); }
void DoubleWidthLine() { Send("\x1B\x0E"); }
void CarriageReturn() { Send("\x0D"); }
void BoldOn() { Send("\x1B\x45"); }
void BoldOff() { Send("\x1B\x46"); }
void CondensedOn() { Send("\x1B\x0F"); }
void CondensedOff() { Send("\x12"); }
void FormFeed() { Send("\x0C"); }

// Text never carries control codes to the printer: a byte below 20h in a
// catalogue text (taken from a diskette) is printed as the placeholder.
void PrintText(std::string_view text) { Send(VisibleText(text)); }

void PrintLine(std::string_view text) {
    PrintText(text);
    PrintNewLine();
}

void PrintChar(char c) { PrintText(std::string_view(&c, 1)); }

void PrintNewLine() { Send("\r\n"); }

bool PrintJobFailed() { return jobFailed; }

void PrintJobEnd() {
    if (PrinterEndJob() != 0) jobFailed = true;
    if (!jobFailed) return;
    jobFailed = false;
    // The device went away or the command ended: the job stopped, the program goes on.
    MouseHide();
    StatusMessage(12, " ** Druckfehler - der Ausdruck wurde abgebrochen **   <ENTER> - weiter");
    MouseShow();
    DialogExit = 0;
    while (DialogExit != 2) {
        MouseShow();
        KeyTaken = 0;
        if (KeyPressed()) {
            LastKey = UpCase(ReadKey());
            if (LastKey == KeyEnter || LastKey == KeyEsc) {
                KeyTaken = 1;
                DialogExit = 2;
            }
        }
        if (MouseButtons() != 0 && KeyTaken != 1) DialogExit = 2;
    }
    DialogExit = 0;
    Delay(150);
}
