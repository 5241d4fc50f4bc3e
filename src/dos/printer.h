// The printer port: raw bytes to the target chosen with --printer.
//
// Targets: "file:PATH" (every job appended to the file), "dev:PATH" (a
// printer device such as /dev/usb/lp0 or /dev/lp0), "cmd:PROGRAM ARGS..."
// (a command started without a shell for every job, the job's bytes on its
// standard input; the arguments are split on blanks), "pdf:DIR" (every job
// held until its end and handed to the job handler, which makes a document of
// it in DIR). "" means the file LPT1.PRN in the start directory. A job
// begins with its first write and ends with PrinterEndJob; bytes are written
// at once, nothing is held back (a "pdf:" job excepted, which can be laid out
// only when it is whole).
#pragma once
#include <cstddef>
#include <cstdint>
#include <string>

// Called once at start: binds the channel to the target; a relative PATH is
// taken from the directory the program starts in. Nothing is opened
// until a job writes. Writing to a command that has gone away gives an error,
// never a signal.
void PrinterOpen(const std::string& target);
// Called before every job by the status test; the status byte as the BIOS
// printer service reports it (bit 7 not busy, bit 5 out of paper, bit 4
// selected, bit 3 I/O error; ready when (status & 0xB8) == 0x90). A file or a
// command is ready (0x90). A parallel or USB printer device reports its
// driver's status; another writable device is ready; a device that is
// missing or cannot be written reports an I/O error, off line and busy (0x08).
// Once SetPrinterStatus was called its value is reported for every target.
uint8_t PrinterStatus();
// Called by the status test for a printer device: the BIOS status byte from
// the lp driver's status (LPGETSTATUS) of a parallel port (usb false: acknowledge
// and error are active low there) or of a USB printer (usb true: it reports
// paper, selected and not-error only, and is never busy).
uint8_t LpStatusToBios(int lpStatus, bool usb);
// Called by the headless script's "printer STATUS": the status byte the
// printer reports from now on.
void SetPrinterStatus(uint8_t status);
// Called for every piece of a job: writes the bytes through to the target
// (opening it or starting the command on the job's first write). Returns 0,
// or a DOS error code when the target cannot be opened or a write fails (the
// device is gone, the command has ended); the job should then stop.
int PrinterWrite(const void* bytes, size_t count);
// Called once by the printing layer: the function that receives a finished
// job of a "pdf:" target, with DIR (from the start directory) and the job's
// bytes. It returns 0 or a DOS error code. Without a handler such a job
// fails with a write fault.
using PrinterJobHandler = int (*)(const std::string& dir, const std::string& job);
void SetPrinterJobHandler(PrinterJobHandler handler);
// Called when a job is done or has stopped: closes the target (a command's
// input is closed and the command awaited; a held job goes to the handler).
// Returns 0, or a DOS error code when closing fails or the command failed.
// Nothing happens when the job wrote nothing.
//
// A command never holds the program. Its job fails (and the command is
// killed) when it takes no input for 10 s while bytes wait, when it has not
// ended 10 s after its input was closed, when it ends with a non-zero status
// or by a signal, when it ends without having read the whole job (bytes
// left unread on its pipe), or when the give-up check says so.
int PrinterEndJob();
// Called by the print channel: a check asked while a command's job waits
// (after the first tenth of a second); true gives the job up at once.
void SetPrinterGiveUp(bool (*check)());
// Test seam: the command's time-out in milliseconds (10000).
void SetPrinterCommandTimeout(unsigned ms);
