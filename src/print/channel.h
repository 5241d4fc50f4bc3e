// The printer channel as the printouts use it: the status test and dialog,
// the control codes, text output, and the end of a job.
//
// A write that fails stops the job: the channel remembers the failure,
// sends nothing more, and the printout ends its loop when PrintJobFailed()
// says so. PrintJobEnd then tells the user in the status line.
#pragma once
#include <string_view>

// Called once at start: binds the printer channel to the target of
// --printer; jobs of a "pdf:DIR" target become PDF files in DIR.
void PrintChannelOpen();

// The printer's status byte (AND B8h) is 90h: not busy, paper, selected, no error.
bool PrinterReady();
// The status dialog in the status line before every job. True when the user
// lets the job go ahead; the printer has then just received PrinterReset.
bool PrinterCheck();

// The control operations (ESC/P).
void PrinterReset();     // ESC @
void DoubleWidthLine();  // ESC SO
void CarriageReturn();   // CR
void BoldOn();           // ESC E
void BoldOff();          // ESC F
void CondensedOn();      // ESC SI
void CondensedOff();     // DC2
void FormFeed();         // FF

// Text in code page 437, as stored.
void PrintText(std::string_view text);   // without a line end
void PrintLine(std::string_view text);   // followed by CR LF
void PrintChar(char c);
void PrintNewLine();                     // CR LF alone

// A write of this job has failed; the job should stop.
bool PrintJobFailed();
// Ends the job (nothing happens for a job that sent nothing). After a failed
// job the status line says so in red, after a job that became a PDF it names
// the file; the user acknowledges it with Enter, Esc or a click and the
// program goes on.
void PrintJobEnd();
