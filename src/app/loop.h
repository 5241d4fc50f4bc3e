// The shared state of the program's modal poll loops.
//
// Every poll loop follows one convention: the owner sets DialogExit to 0;
// each pass shows the pointer and sets KeyTaken to 0, reads at most one key
// (upper-cased where the loop says so) into LastKey, tests the loop's keys in
// a fixed order (a key acted on sets KeyTaken 1 and DialogExit 2), then, when
// no key was acted on and a button is down, tests the click areas in a fixed
// order. The loop ends after the pass in which DialogExit became 2. A "."
// in LastKey means nothing is pending.
#pragma once
#include <cstdint>
#include <initializer_list>

extern uint8_t LastKey;     // the last key read, or the letter of a clicked area; "." = none
extern int16_t MenuState;   // what was chosen (0 nothing, 1-5 functions, 9 end / leave)
extern int16_t KeyTaken;    // 1 when a key was acted on in this pass
extern int16_t DialogExit;  // 0 while a loop runs, 2 to end it

// The pointer lies strictly inside the area: x1 < x < x2 and y1 < y < y2
// (each comparison reads the position anew, unsigned).
bool MouseIn(uint16_t x1, uint16_t x2, uint16_t y1, uint16_t y2);
// Upper-cases a to z; every other byte (umlauts too) stays.
uint8_t UpCase(uint8_t key);

// A click area (bounds exclusive, as MouseIn takes them) and the key it stands for.
struct ClickArea {
    uint16_t x1, x2, y1, y2;
    uint8_t key;
};

// The plain poll loop: sets DialogExit 0 and polls until one of the keys
// (upper-cased) is read or a button goes down in one of the areas (tested in
// the order given). LastKey then holds the key, or the key of the clicked
// area; DialogExit is left at 2. Any other key is read and ignored.
void WaitForKeyOrClick(std::initializer_list<uint8_t> keys, std::initializer_list<ClickArea> areas);

constexpr uint8_t KeyEnter = 13;
constexpr uint8_t KeyEsc = 27;
constexpr uint8_t KeyBackspace = 8;
constexpr uint8_t NoKey = '.';
