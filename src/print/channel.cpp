#include "print/channel.h"

#include <cstdint>
#include <cstdio>
#include <string>

#include "app/loop.h"
#include "dos/dos.h"
#include "platform/input.h"
#include "dos/printer.h"
#include "platform/system.h"
#include "render/printjob.h"
#include "ui/cp437.h"
#include "ui/draw.h"
#include "ui/mouse.h"
#include "ui/texts.h"

namespace {

// A write of the running job has failed: nothing more is sent until the job ends.
bool jobFailed = false;
// The PDF the last job of a "pdf:" target became, as the status line names it.
std::string printedFile;

// The job's bytes are gathered and written in blocks of this size (and at
// the job's end): a write per printed piece would cost a system call each.
constexpr size_t SendBlock = 64 * 1024;
std::string pending;

void Flush() {
    if (!jobFailed && !pending.empty() && PrinterWrite(pending.data(), pending.size()) != 0) jobFailed = true;
    pending.clear();
}

void Send(std::string_view bytes) {
    if (jobFailed || bytes.empty()) return;
    pending += bytes;
    if (pending.size() >= SendBlock) Flush();
}

// Reads keys, upper-cased into LastKey, until one of the two is pressed.
void WaitForEither(uint8_t first, uint8_t second) {
    do {
        LastKey = UpCase(ReadKey());
    } while (LastKey != first && LastKey != second);
}

void StatusMessage(int x1, std::string_view text) {
    FillBox(x1, 462, 628, 476, 4);
    DrawText(15, 40, 465, Tx(text));
}

// A finished job of a "pdf:" target: a new PDF in the folder.
int MakeJobPdf(const std::string& dir, const std::string& job) {
    render::JobFile made = render::WriteJobPdf(dir, job, Options.letter ? render::Paper::Letter : render::Paper::A4,
                                                UiLanguage == Language::English);
    if (!made.error.empty()) {
        std::fprintf(stderr, "floppothek: %s\n", made.error.c_str());
        return DosError::WriteFault;
    }
    // Named as the user gave the folder, so that it reads short in the status line.
    std::string given = Options.printer.substr(4);
    while (given.size() > 1 && given.back() == '/') given.pop_back();
    std::string name = made.path.substr(made.path.find_last_of('/') + 1);
    printedFile = Utf8ToCp437(given.empty() ? name : given + "/" + name);
    return 0;
}

// Shows the message in the status line until Enter, Esc or a click.
void Acknowledge(std::string_view message) {
    MouseHide();
    StatusMessage(12, message);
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

}  // namespace

void PrintChannelOpen() {
    PrinterOpen(Options.printer);
    SetPrinterJobHandler(MakeJobPdf);
}

bool PrinterReady() { return (PrinterStatus() & 0xB8) == 0x90; }

bool PrinterCheck() {
    jobFailed = false;
    pending.clear();
    while (!PrinterReady()) {
        StatusMessage(12, " ** Drucker nicht bereit ──> überprüfen **    <B> - weiter  <Q> - Quit"_cp);
        WaitForEither('B', 'Q');
        if (LastKey == 'Q') break;
    }
    if (!PrinterReady()) return false;
    StatusMessage(10, " *** Drucker bereit ***    <W> - weiter  <Q> - Quit");
    // W (weiter) goes on in either language, G (go on) in English too.
    do {
        LastKey = UpCase(ReadKey());
    } while (!KeyIs(LastKey, 'W', 'G') && LastKey != 'Q');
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
    printedFile.clear();
    Flush();
    if (PrinterEndJob() != 0) jobFailed = true;
    if (jobFailed) {
        jobFailed = false;
        // The device went away or the command ended: the job stopped, the program goes on.
        Acknowledge(" ** Druckfehler - der Ausdruck wurde abgebrochen **   <ENTER> - weiter");
    } else if (!printedFile.empty()) {
        // The status line holds 73 characters from x 40: a long path keeps its end.
        constexpr size_t Room = 73 - 11 - 19;
        std::string message = std::string(Tx(" Gedruckt: ")) + FittedText(printedFile, Room);
        Acknowledge(message + std::string(11 + Room - message.size(), ' ') + std::string(Tx("   <ENTER> - weiter")));
        printedFile.clear();
    }
}
