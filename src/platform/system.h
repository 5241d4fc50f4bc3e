// Process services: the run-time error stop, the program's end, the command
// line's settings, and code page 437 <-> UTF-8 at the edges.
#pragma once
#include <cstdint>
#include <string>
#include <string_view>

// Settings from the command line, read once at start.
struct PlatformOptions {
    bool headless = false;
    std::string script;       // headless: the script file
    std::string traceText;    // --trace-text FILE
    int scale = 2;            // window: integer scale
    std::string printer;      // --printer TARGET ("" = LPT1.PRN in the start directory)
    bool letter = false;      // --paper letter: documents made of print jobs on US Letter, else A4
    std::string renderer = "software";  // window: "software" or "accelerated"
};
extern PlatformOptions Options;

// Ends the run-time with the error stop: a German message with the number on
// standard error, the display closed, exit code = the number.
[[noreturn]] void RunError(int code);
// The German text for a run-time error number.
const char* RunErrorText(int code);
// How the messages on standard error (the run-time error stop, --dir's error
// line) are worded: set at start when the screens speak another language;
// without it they stand in German as written. Texts are code page 437.
void SetMessageTranslation(std::string_view (*translate)(std::string_view german));
std::string_view TranslateMessage(std::string_view german);
// Ends the process with the exit code after closing the display and the trace.
[[noreturn]] void EndProgram(int code);
// The program's orderly shutdown, run when the process is told to end
// (SIGTERM, SIGHUP) while it waits for input.
void SetCloseHandler(void (*handler)());
// Called by EndProgram before the process ends, while everything is still
// in place: the program's background work is waited for there.
void SetEndHandler(void (*handler)());

// Called by a backend when the user asks to close the window (close button,
// Alt+F4): the program gets an Esc, which leaves the screen it is in through
// that screen's own way out, and the request stays pending, so that the
// screens it returns to carry on towards the quit confirmation (see
// CarryOnCloseRequest). Nothing ends here.
void RequestClose();
// True while a close request is pending.
bool CloseRequestPending();
// Ends a pending close request: the quit confirmation opened for it, or the
// user chose to stay at one of the questions on the way.
void DropCloseRequest();

// SIGTERM, SIGHUP and SIGINT (Ctrl+C in the terminal): the handlers note the
// signal (InstallTerminationHandlers; the window backend takes them on a
// thread of its own and calls RequestTermination). The program ends at its
// next wait for input, between records, through the close handler, with
// exit code 0. A second signal ends the process at once.
void InstallTerminationHandlers();
void RequestTermination(int signal);
bool TerminationRequested();
// Called at each wait for input: ends the program when a signal asked for it.
void EndIfTerminationRequested();

// Code page 437 <-> UTF-8.
std::string Cp437ToUtf8(std::string_view cp437);
// Characters without a code page 437 form become '?'.
std::string Utf8ToCp437(std::string_view utf8);
// One Unicode code point to its code page 437 byte; -1 when there is none.
int UnicodeToCp437(uint32_t codepoint);
