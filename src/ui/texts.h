// The program's texts in the language chosen at start: German (the texts as
// the program always had them) or English. All English texts stand in one
// table keyed by the German text (code page 437), so the screen code keeps
// its German literals and asks `Tx` for what to show. Values stored in the
// catalogue (categories, statuses) stay German; they are translated only
// when shown.
#pragma once
#include <string_view>

enum class Language { German, English };

// The language of the screens and printouts; German unless the command line
// or FLOPPOTHEK_LANG said otherwise.
extern Language UiLanguage;

// "de" or "en" (as given to --lang or FLOPPOTHEK_LANG); false for anything else.
bool SetLanguage(std::string_view code);

// One text in both languages. `width` is the room the text has on screen or
// paper in characters (0: as many as the German text has). The marks name the
// keys shown in red in a status line or the hot letter of a button: the first
// occurrence of mark1 in the English text, then of mark2 after it.
struct TextEntry {
    std::string_view german;
    std::string_view english;
    std::string_view mark1 = {};
    std::string_view mark2 = {};
    int width = 0;
};

// The entry for a German text, or nullptr when there is none.
const TextEntry* FindText(std::string_view german);
// The whole table (for the test that every translation fits its room).
const TextEntry* TextTable(int& count);

// What to show for the German text: itself in German, its translation in
// English (itself again when the table has none, e.g. a user's own entry).
std::string_view Tx(std::string_view german);

// Position (1-based) and length of entry.markN in `shown`, 0/0 when absent.
void MarkOf(std::string_view shown, std::string_view mark, size_t from, int& start, int& length);

// True when `key` (upper case) is the German key, or in English the English
// one: English captions have their own hot letters, the German keys keep working.
bool KeyIs(int key, char german, char english);
// The English key in English, else its German twin: for the key sets of waits.
unsigned char EnglishKey(unsigned char english, unsigned char german);
