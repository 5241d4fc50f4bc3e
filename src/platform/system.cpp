// Process services: the run-time error stop, the end of the program, and the
// code page 437 <-> UTF-8 conversions used at the edges.
#include "platform/system.h"

#include <signal.h>

#include <cstdio>
#include <cstdlib>

#include "platform/cp437table.h"
#include "platform/backend.h"
#include "platform/graph.h"

PlatformOptions Options;

namespace {

void (*closeHandler)() = nullptr;
void (*endHandler)() = nullptr;
std::string_view (*messageTranslation)(std::string_view) = nullptr;
// Written by the signal handler and read by the main flow, hence volatile sig_atomic_t; 0 means no
// request, since signal numbers are positive.
volatile sig_atomic_t terminationSignal = 0;

// Only records the signal; the shutdown itself happens later, at the next
// EndIfTerminationRequested, outside the handler.
void OnTerminationSignal(int signal) { terminationSignal = signal; }

}  // namespace

void SetMessageTranslation(std::string_view (*translate)(std::string_view german)) {
    messageTranslation = translate;
}

std::string_view TranslateMessage(std::string_view german) {
    return messageTranslation == nullptr ? german : messageTranslation(german);
}

[[noreturn]] void RunError(int code) {
    // Output so far is flushed first so that it comes out before the error line; both parts are
    // translated, then converted from code page 437 to UTF-8.
    std::fflush(stdout);
    std::string stop = Cp437ToUtf8(TranslateMessage("Laufzeitfehler"));
    std::string text = Cp437ToUtf8(TranslateMessage(RunErrorText(code)));
    std::fprintf(stderr, "%s %d: %s\n", stop.c_str(), code, text.c_str());
    EndProgram(code);
}

[[noreturn]] void EndProgram(int code) {
    if (void (*handler)() = endHandler) {
        endHandler = nullptr;   // once, also when the handler itself ends the program
        handler();
    }
    // The display is closed after the end handler, so the handler still finds it open;
    // fflush(nullptr) flushes every output stream before exit.
    CloseGraph();
    SetTextTrace(nullptr);
    std::fflush(nullptr);
    std::exit(code);
}

void SetCloseHandler(void (*handler)()) { closeHandler = handler; }
void SetEndHandler(void (*handler)()) { endHandler = handler; }

void InstallTerminationHandlers() {
    // A second signal finds the default action again and ends the process at
    // once: the way out of a program that no longer waits for input.
    struct sigaction action {};
    action.sa_handler = OnTerminationSignal;
    action.sa_flags = SA_RESETHAND;
    sigemptyset(&action.sa_mask);
    sigaction(SIGTERM, &action, nullptr);
    sigaction(SIGHUP, &action, nullptr);
    sigaction(SIGINT, &action, nullptr);
}

void RequestTermination(int signal) { terminationSignal = signal; }

bool TerminationRequested() { return terminationSignal != 0; }

void EndIfTerminationRequested() {
    if (terminationSignal == 0) return;
    // If the close handler reaches a wait for input and comes back here, it is not entered again
    // and the program goes straight to EndProgram(0).
    static bool ending = false;
    if (closeHandler != nullptr && !ending) {
        ending = true;
        closeHandler();
    }
    EndProgram(0);
}

std::string Cp437ToUtf8(std::string_view cp437) {
    std::string out;
    out.reserve(cp437.size());
    // Every byte, ASCII included, goes through the table; the reserve is only a lower bound, since
    // a byte can become more than one UTF-8 byte.
    for (unsigned char c : cp437) AppendUtf8(out, Cp437Unicode[c]);
    return out;
}

int UnicodeToCp437(uint32_t codepoint) {
    // ASCII maps to itself; anything else is searched linearly in the table, the first match
    // winning, and beta is tried only after that.
    if (codepoint < 0x80) return static_cast<int>(codepoint);
    for (int b = 0; b < 256; ++b) {
        if (Cp437Unicode[b] == codepoint) return b;
    }
    if (codepoint == 0x03B2) return 0xE1;  // Greek beta, often typed for the sharp s
    return -1;
}

std::string Utf8ToCp437(std::string_view utf8) {
    std::string out;
    size_t i = 0;
    while (i < utf8.size()) {
        unsigned char c = static_cast<unsigned char>(utf8[i]);
        uint32_t u = 0;
        size_t len = 1;
        if (c < 0x80) {
            u = c;
        } else if ((c & 0xE0) == 0xC0) {
            u = c & 0x1F;
            len = 2;
        } else if ((c & 0xF0) == 0xE0) {
            u = c & 0x0F;
            len = 3;
        } else if ((c & 0xF8) == 0xF0) {
            u = c & 0x07;
            len = 4;
        } else {
            out += '?';
            ++i;
            continue;
        }
        if (i + len > utf8.size()) {
            out += '?';
            break;
        }
        bool ok = true;
        for (size_t k = 1; k < len; ++k) {
            unsigned char cc = static_cast<unsigned char>(utf8[i + k]);
            if ((cc & 0xC0) != 0x80) ok = false;
            u = (u << 6) | (cc & 0x3F);
        }
        // After a bad continuation byte only the lead byte is consumed and written as '?'; the
        // next byte is read again as a new start.
        i += ok ? len : 1;
        int b = ok ? UnicodeToCp437(u) : -1;
        out += static_cast<char>(b < 0 ? '?' : b);
    }
    return out;
}
