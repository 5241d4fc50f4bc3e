// German texts for the run-time error numbers (code page 437).
#include "platform/system.h"

namespace {

struct ErrorText {
    int code;
    const char* text;
};

// Pairs of code and text, searched in order; a code not listed gets the generic text from
// RunErrorText.
constexpr ErrorText ErrorTexts[] = {
    {2, "Datei nicht gefunden"},
    {3, "Pfad nicht gefunden"},
    {4, "Zu viele offene Dateien"},
    {5, "Zugriff verweigert"},
    {18, "Keine weiteren Eintr\x84ge"},
    {100, "Lesefehler"},
    {101, "Schreibfehler"},
    {103, "Datei nicht ge\x94""ffnet"},
    {150, "Diskette schreibgesch\x81tzt"},
    {152, "Laufwerk nicht bereit"},
    {154, "Datenfehler (Sektor nicht lesbar)"},
    {157, "Unbekanntes Medium"},
    {203, "Heap-\x9A""berlauf"},
};

}  // namespace

// Linear search: returns the first matching entry's text, else the generic run-time error text.
const char* RunErrorText(int code) {
    for (const ErrorText& e : ErrorTexts)
        if (e.code == code) return e.text;
    return "Laufzeitfehler";
}
