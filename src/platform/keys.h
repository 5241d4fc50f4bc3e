// The keyboard's DOS codes, shared by both backends: which byte (or 0 and a
// scan code) a key with a modifier gives, and the key names of the script.
#pragma once
#include <cstdint>
#include <string>
#include <string_view>

// A key code: a value below 256 is one plain byte; ExtendedKey | scan reads
// as 0 and then the scan code. NoKey: the combination gives nothing.
constexpr int ExtendedKey = 0x100;
constexpr int NoKey = -1;

enum class KeyModifier { None, Shift, Ctrl, Alt };

// The keys with a name (not characters).
enum class NamedKey {
    Enter, Esc, Backspace, Tab, Space, Up, Down, Left, Right, PgUp, PgDn, Home, End, Ins, Del,
    F1, F2, F3, F4, F5, F6, F7, F8, F9, F10, F11, F12, Count
};

// Called by the backends for a named key; the code as the BIOS gives it.
int NamedKeyCode(NamedKey key, KeyModifier modifier);
// Called for Ctrl/Alt with a letter (a-z, either case) or, for Alt, a digit;
// NoKey for anything else.
int ModifiedCharKeyCode(char c, KeyModifier modifier);
// Called by the backends to queue a key code (one byte, or 0 and the scan code).
void PushKeyCode(int code);

// Called by the script reader: parses a key name ("e", "ä", "Enter", "Shift+F1",
// "Ctrl+A", "Alt+x") into the bytes the program reads. False with a reason when
// the name is not a key.
bool ParseKeyName(std::string_view name, std::string& bytes, std::string& error);

// Called by the script reader: decodes UTF-8 text into code page 437 bytes.
// False with a reason on bad UTF-8 or a character that code page 437 lacks.
bool Utf8TextToCp437(std::string_view utf8, std::string& cp437, std::string& error);
