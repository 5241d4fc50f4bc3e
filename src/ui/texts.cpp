// The English texts, keyed by the German ones. Each English text fits the
// room of its German text (or the width given): a translation that would not
// fit is shortened here, never cut on screen.
#include "ui/texts.h"

#include <string>
#include <unordered_map>
#include <vector>

#include "platform/system.h"

// The language every lookup below consults at call time; it starts as German, and in this file
// only SetLanguage changes it. Tx, KeyIs and EnglishKey read it anew on each call, so a switch
// affects only texts and keys looked up afterwards, while anything already drawn on screen keeps
// the old language.
Language UiLanguage = Language::German;

namespace {

// German text, English text, red marks, room in characters (0: the German length).
// Written in UTF-8; converted to code page 437 once, at the first lookup.
struct SourceEntry {
    // The lookup key: FindText and Tx match it byte for byte after conversion, leading and
    // trailing blanks included, so "Schließen " and "Schließen" would be two different keys, and a
    // caller that drops a blank gets no translation.
    const char* german;
    // May be empty: the entry is still found, so Tx returns an empty text for it in English rather
    // than falling back to the German one; only a German text with no row at all comes back
    // unchanged.
    const char* english;
    // A piece of the shown text for the caller to mark, searched for by MarkOf; an empty mark
    // makes MarkOf report start 0 and length 0.
    const char* mark1;
    // A second marked piece, searched for separately; it is empty in most rows.
    const char* mark2;
    // The room in characters; 0 makes Table substitute the German text's converted length, so
    // "Hilfe" gets 5, while the picker entries carry 20 and a few short answers 8.
    int width;
};

// One row per text; Table keeps this order, so TextTable lists the entries, and FindText's indices
// count them, in exactly this sequence. A German text that occurred twice would still appear twice
// in TextTable, but FindText and Tx would only ever see the first of them, because Table's emplace
// never replaces a key already present.
const SourceEntry Source[] = {
    // Main screen, top bar, buttons (the mark is the button's hot letter).
    {"    2026 Floppothek  -  der Katalog für Disketten", "    2026 Floppothek  -  the diskette catalogue", "", "", 0},
    {"Hilfe", "Help", "H", "", 0},
    {"Einlesen", "Read", "R", "", 0},
    {"Suchen", "Search", "S", "", 0},
    {"Drucken", "Print", "P", "", 0},
    {"SeTup", "SeTup", "T", "", 0},
    {"LW A", "DR A", "", "", 0},
    {"LW B", "DR B", "", "", 0},
    {"   Bitte wählen Sie eine Funktion  !", "   Please choose a function  !", "", "", 0},

    // Confirmations.
    {"Programm-Ende", "End program", "", "", 0},
    {"Enter - Ende der Floppothek       Z - Zurück ", "Enter - quit Floppothek           N - no   ", "Enter", "N", 0},
    {"Zurück...", "Back...", "", "", 0},
    {"Schließen ", "Close ", "", "", 0},
    {"S - Schließen                   Z - zurück ", "C - Close                       N - no   ", "C", "N", 0},
    {"zurück zum P..", "no, back to P.", "", "", 0},  // the first letter is underlined: the key

    // Help.
    {"H I L F E ", "H E L P ", "", "", 0},
    {"Eine kleine Hilfe zum Programm                 ESC - Abbruch", "A little help with the program                 ESC - cancel", "", "", 0},
    {"Mit diesem Programm können Sie Ihre Disketten einlesen und verwalten.", "With this program you read in and manage your diskettes.", "", "", 0},
    {"E - Einlesen", "R - Read", "", "", 0},
    {"    Hier kann man seine Disketten einlesen .", "    Here you read in your diskettes.", "", "", 0},
    {"    1. Laufwerkswahl  A oder B", "    1. Choice of drive  A or B", "", "", 0},
    {"    2. Eingabe Box-Nummer", "    2. Box number", "", "", 0},
    {"       Nummer in Box legt das Programm fest,kann aber", "       The number in the box is proposed, but can", "", "", 0},
    {"       durch den Anwender geändert werden.", "       be changed by the user.", "", "", 0},
    {"    3. Eingabe Programm-Art    (Space - ändern  ENTER - übernehmen", "    3. Kind of program   (Space - change  ENTER - take)", "", "", 0},
    {"    4. Eingabe Programm-Status (Space - ändern  ENTER - übernehmen", "    4. Program status    (Space - change  ENTER - take)", "", "", 0},
    {"    5. Eingabe des Programm-Namens", "    5. Program name", "", "", 0},
    {"    6. Eingabe der Versions-Nummer ", "    6. Version number", "", "", 0},
    {"    7. Eingabe der Anzahl der Disketten (wenn mehrere Disketten)", "    7. Number of diskettes (when there are several)", "", "", 0},
    {"S - Suchen", "S - Search", "", "", 0},
    {"    Suche nach folgenden Kriterien möglich", "    Search by these criteria", "", "", 0},
    {"    a) Extension", "    a) Extension", "", "", 0},
    {"    b) Name  (entweder Programmname oder Name in der Beschreibung)", "    b) Name  (the program name or a name in the description)", "", "", 0},
    {"    c) Boxnummer", "    c) Box no.", "", "", 0},
    {"       hier kann man Inhalt anschauen oder Daten korrigieren", "       here you can look at the contents or correct the data", "", "", 0},
    {"D - Drucken", "P - Print", "", "", 0},
    {"    Druck von : 1. Etiketten [Eingabe der Box]", "    Prints    : 1. Labels [enter the box]", "", "", 0},
    {"                2. Liste [Ausdruck einer Diskettenbox ab best. Diskette]", "                2. List [a diskette box from a given diskette on]", "", "", 0},
    {"T - SeTup", "T - SeTup", "", "", 0},
    {"    Hier können Sie Ihre Adresse angeben, welche auf den Etiketten mit ", "    Here you enter your address, which is printed on the labels.", "", "", 0},
    {"    ausgedruckt wird.", "", "", "", 0},
    {"    Diese Adresse wird gespeichert.", "    The address is saved.", "", "", 0},
    {"Weitere Hinweise entnehmen Sie bitte dem Doku.doc - File auf der Diskette!", "More notes are in the file Doku.doc on the diskette!", "", "", 0},

    // Setup.
    {"SETUP", "SETUP", "", "", 0},
    {" Bitte Adresse für Etiketten eingeben :", " Please enter the address for labels :", "", "", 0},
    {"ENTER - Übernahme   Space - Neuwahl", "ENTER - take        Space - again", "ENTER", "Space", 0},

    // Intake: drive choice, messages, status lines.
    {"Einlesen einer Diskette", "Reading a diskette", "", "", 0},
    {"Laufwerkswahl", "Drive", "", "", 0},
    {"Diskette einlegen", "Insert diskette", "", "", 0},
    {"      Bitte ", "     Please ", "", "", 0},
    {"Drücke ENTER", "Press ENTER", "", "", 0},
    {"ENTER <┘", "ENTER <┘", "", "", 0},
    {"Abbruc ", "Abort  ", "", "", 0},  // the red H is drawn over the last blank
    {"Freier Speicherplatz auf ", "Free space on ", "", "", 0},
    {"Nr : ", "No : ", "", "", 0},
    {"       Inhalt wird eingelesen .... bitte warten ", "       Reading the contents .... please wait ", "", "", 0},
    {"          Bitte Diskette im Laufwerk lassen  !!        Drücke ENTER <┘", "          Please leave the diskette in the drive !!    Press ENTER <┘", "", "", 0},
    {" Diskette wird nicht gespeichert !!!!           *> Einlesen wird beendet <*", " Diskette is not saved !!!!                     *> Reading ends <*", "", "", 0},
    {"H  -  Abbruch               Enter  -   Wiederholung", "H  -  cancel                Enter  -   retry", "H", "Enter", 0},
    {"Diskette hat ein unbekanntes Format", "Diskette has an unknown format", "", "", 0},
    {"Laufwerk nicht gefunden", "Drive not found", "", "", 0},
    {"Laufwerk nicht lesbar (Fehler ", "Drive not readable (error ", "", "", 0},
    {"Lesefehler auf der Diskette", "Read error on the diskette", "", "", 0},
    {"kein Zugriff auf das Laufwerk", "no access to the drive", "", "", 0},
    {"keine Diskette im Laufwerk", "no diskette in the drive", "", "", 0},

    // Data form.
    {"laufende Nummer   :", "running number    :", "", "", 0},
    {"Diskettenbox       :", "Diskette box       :", "", "", 0},
    {"Nummer in Box      :", "Number in box      :", "", "", 0},
    {"Diskettenname      :", "Diskette label     :", "", "", 0},
    {"Format der Disk    :", "Diskette format    :", "", "", 0},
    {"Art der Software   :", "Kind of software   :", "", "", 0},
    {"Programmstatus     :", "Program status     :", "", "", 0},
    {"Name des Programms :", "Program name       :", "", "", 0},
    {"Version            :", "Version            :", "", "", 0},
    {"Diskettenanzahl    :", "Diskettes in set   :", "", "", 0},
    {"Bemerkungen :", "Remarks     :", "", "", 0},
    {"Bitte Nummer der Diskettenbox eingeben ", "Please enter the number of the box ", "", "", 0},
    {"Bitte Nummer der Diskette in Box eingeben       ENTER - übernehmen", "Please enter the diskette's number in the box   ENTER - take", "", "", 0},
    {"Bitte Art des Programms eingeben Space - ändern    ENTER - Übernahme", "Please enter the kind of program Space - change    ENTER - take", "Space", "ENTER", 0},
    {"Bitte Programmstatus eingeben    Space - ändern    ENTER - Übernahme", "Please enter the program status  Space - change    ENTER - take", "Space", "ENTER", 0},
    {"Bitte Programmtitel eingeben     Space - ändern    ENTER - übernehmen", "Please enter the program title   Space - change    ENTER - take", "Space", "ENTER", 0},
    {"Bitte Versionsnummer eingeben ", "Please enter the version ", "", "", 0},
    {"Bitte maximalste Diskettenanzahl eingeben ", "Please enter the number of diskettes ", "", "", 0},
    {"Kurzbeschreibung des Programms", "Short description of program", "", "", 0},
    {"Kurzbeschreibung des Programms      Space - ändern      ENTER - übernehmen", "Short description of program        Space - change      ENTER - take", "Space", "ENTER", 0},
    {"Abspeichern nicht vergessen !     Abspeichern nicht vergessen", "Do not forget to save !           Do not forget to save", "", "", 0},
    {"                         Ihre Daten gehen verloren !!!", "                         Your data will be lost !!!", "", "", 0},

    // Pickers: titles and entries (the entries are stored German, shown translated;
    // a row and the form's value box hold 20 characters).
    {"Art der Software", "Kind of software", "", "", 0},
    {"Programm Status", "Program status", "", "", 0},
    {"Berichte / Termine", "Reports / dates", "", "", 20},
    {"Betriebssystem", "Operating system", "", "", 20},
    {"Bildverarbeitung", "Image processing", "", "", 20},
    {"Büroverwaltung", "Office", "", "", 20},
    {"C-Programmierung", "C programming", "", "", 20},
    {"Datenbank", "Database", "", "", 20},
    {"Datenfernübertragung", "Communication", "", "", 20},
    {"Datensicherung", "Backup", "", "", 20},
    {"Demo / Info", "Demo / info", "", "", 20},
    {"Druckersteuerung", "Printer control", "", "", 20},
    {"Emulation", "Emulation", "", "", 20},
    {"Entwicklungsumgebung", "Development tools", "", "", 20},
    {"Fakturierung", "Invoicing", "", "", 20},
    {"Graphik CAD", "Graphics CAD", "", "", 20},
    {"Graphik DTP", "Graphics DTP", "", "", 20},
    {"Graphik Paint", "Graphics paint", "", "", 20},
    {"HD-Verwaltung", "Hard disk tools", "", "", 20},
    {"Lernprogramm", "Education", "", "", 20},
    {"Musikprogramm", "Music", "", "", 20},
    {"Spiele", "Games", "", "", 20},
    {"Textverarbeitung", "Word processing", "", "", 20},
    {"TP-Programmierung", "Pascal programming", "", "", 20},
    {"Treiber", "Drivers", "", "", 20},
    {"Utilities/Tools", "Utilities/tools", "", "", 20},
    {"Window-Programme", "Windows programs", "", "", 20},
    {"Vernetzung", "Networking", "", "", 20},
    {".. eigene Eingabe", ".. own entry", "", "", 20},
    {"Individualsoftware", "Custom software", "", "", 20},
    {"Standardsoftware", "Standard software", "", "", 20},
    {"Status unbekannt", "Status unknown", "", "", 20},
    {"Public Domain", "Public domain", "", "", 20},
    {"Shareware", "Shareware", "", "", 20},
    {"Freeware", "Freeware", "", "", 20},
    {"Demo", "Demo", "", "", 20},

    // Save dialog.
    {"Speichern", "Save", "", "", 0},
    {"Korrektur", "Correct", "", "", 0},
    {"Datei   :", "File    :", "", "", 0},
    {"Pfad    :", "Path    :", "", "", 0},
    {"Keine eingelesene Diskette - es wird nichts gespeichert       ESC - Ende", "No diskette read in - nothing is saved                        ESC - end", "", "", 0},
    {" - nichts gespeichert   S - nochmal  ESC - Ende", " - nothing saved        S - again    ESC - end", "", "", 0},
    {"Pfad nicht gefunden oder nicht beschreibbar - der Datenpfad bleibt", "Path not found or not writable - the data path stays", "", "", 0},
    {"Datei fehlt", "No file", "", "", 0},
    {"Pfad fehlt", "No path", "", "", 0},
    {"Dateifehler", "File error", "", "", 0},
    {"Datenfehler", "Data error", "", "", 0},
    {"Lesefehler", "Read error", "", "", 0},
    {"Schreibfehler", "Write error", "", "", 0},
    {"kein Zugriff", "no access", "", "", 0},
    {"nicht bereit", "not ready", "", "", 0},
    {"schreibgeschützt", "write-protected", "", "", 0},
    {"Fehler ", "Error ", "", "", 0},

    // Search.
    {"Suchen einer Diskette", "Searching a diskette", "", "", 0},
    {"Auswahl", "Choice", "", "", 0},
    {" Suchen nach  :", " Search by    :", "", "", 0},
    {"           Extension", "           Extension", "", "", 0},
    {"           Name  ", "           Name  ", "", "", 0},
    {"           Boxnummer ", "           Box number", "", "", 0},
    {" Auswahl       1 - Extension           2 - Name          3 - Boxnummer ", " Choice        1 - Extension           2 - Name          3 - Box number", "", "", 0},
    {"B i t t e    w a r t e n                      B i t t e    w a r t e n !", "P l e a s e    w a i t                         P l e a s e    w a i t !", "", "", 0},
    {"B i t t e   w a r t e n                        B i t t e    w a r t e n !", "P l e a s e   w a i t                          P l e a s e    w a i t !", "", "", 0},
    {"                    keine weiteren Datensätze vorhanden                ", "                          no more records                              ", "", "", 0},
    {"Bitte Boxnummer eingeben    ←  → wählen     Space - Tastatur", "Please enter the box number  ←  → choose   Space - keyboard", "", "", 0},
    {"Bitte Disknummer eingeben     ←  → wählen       Space - Tastatur", "Please enter the disk number  ←  → choose     Space - keyboard", "", "", 0},
    {"Bitte Endung eingeben ", "Please enter the ext. ", "", "", 0},
    {"Bitte Extension eingeben ", "Please enter extension ", "", "", 0},
    {"Bitte Namen eingeben ", "Please enter a name ", "", "", 0},
    {"ENTER - Neuwahl         ESC - ENDE", "ENTER - again           ESC - END", "ENTER", "ESC", 0},
    {" Eingabe Boxnummer :", " Box number        :", "", "", 0},
    {" Eingabe Disknummer :", " Disk number        :", "", "", 0},
    {"AbbrucH", "Abort H", "", "", 0},

    // Result browser.
    {"ENTER weiter             ESC - Ende", "ENTER next               ESC - end", "ENTER", "ESC", 0},
    {"J - Inhalt anschauen   N - nicht anschauen    K - Korrektur   ESC - Ende", "Y - show contents      N - do not show        C - correct     ESC - end", "Y", "", 0},
    {"Inhalt anschauen  J/N ?", "Show contents  Y/N ?", "", "", 0},
    {"Ja", "Yes", "Y", "", 8},
    {"Nein", "No", "N", "", 8},
    {"  Es wird nach dem Inhalt gesucht .....   bitte etwas Geduld !", "  Searching the contents .....   please be patient !", "", "", 0},
    {"   letzter Datensatz ...         mit ENTER zurück zum Menu", "   last record ...               ENTER back to the menu", "", "", 0},
    {"weiter", "next", "next", "", 0},
    {"Inhalt wird gezeigt", "Showing contents", "", "", 0},
    {"    Inhalt", "  Contents", "", "", 0},

    // Printing: menu, dialogs, printer status.
    {"Ausdruck von Etiketten / Inhalt", "Printing labels / contents", "", "", 0},
    {"Bitte wählen Sie :", "Please choose :", "", "", 0},
    {"       1   Etiketten ", "       1   Labels", "", "", 0},
    {"       2   Box-Inhalt", "       2   Box list", "", "", 0},
    {" Bitte Box-Nr. eingeben ", " Please enter box no. ", "", "", 0},
    {" Ab welcher Diskette :", " From which diskette :", "", "", 0},
    {" Druck ab Nummer", " Print from no.", "", "", 0},
    {" Druck bis Nummer", " Print to number", "", "", 0},
    {" Drucken von  :", " Print from   :", "", "", 0},
    {" gedruckt wird :", " printing      :", "", "", 0},
    {" alles richtig   J/N", " all correct     Y/N", "", "", 0},
    {"von :", "from:", "", "", 0},
    {"bis :", "to  :", "", "", 0},
    {"Bitte Nummer eingeben !", "Please enter a number !", "", "", 0},
    {"ENTER - weitermachen     D - Druck     ESC - Ende ", "ENTER - go on            P - print     ESC - end ", "ENTER", "P", 0},
    {"J - alles ok       N - neuwählen         ESC - Ende ", "Y - all ok         N - choose again      ESC - end ", "Y", "N", 0},
    {"Nr.  Box  Diskette  Disk-Label  Programm-Name     Version   Format ", "No.  Box  Diskette  Disk label  Program name      Version   Format ", "", "", 0},
    {"             ******* D r u c k e r     a r b e i t e t *******", "           *******   P r i n t e r    a t    w o r k   *******", "", "", 0},
    {" ** Drucker nicht bereit ──> überprüfen **    <B> - weiter  <Q> - Quit", " ** Printer not ready ──> please check **     <B> - go on  <Q> - Quit", "", "", 0},
    {" ** Druckfehler - der Ausdruck wurde abgebrochen **   <ENTER> - weiter", " ** Printer error - the printout was stopped **       <ENTER> - go on", "", "", 0},
    {" *** Drucker bereit ***    <W> - weiter  <Q> - Quit", " *** Printer ready ***     <G> - go on   <Q> - Quit", "", "", 0},

    // The details store and corrections (status bar messages, pieced together
    // with numbers and boxes).
    {"Detail-Datenbank war beschädigt: neu angelegt, Dateidetails verloren", "Details database was damaged: made anew, file details lost", "", "", 0},
    {"Detail-Datenbank nicht beschreibbar: Details folgen beim Start", "Details database not writable: details follow at a start", "", "", 0},
    {" - Korrektur nicht gespeichert       ENTER weiter", " - correction not saved              ENTER next", "", "", 0},
    {"Inhalt bleibt bei Box ", "Contents stay in box ", "", "", 0},
    {" Nr. ", " No. ", "", "", 0},
    {" (noch eine Diskette dort)   ENTER weiter", " (another diskette there)    ENTER next", "", "", 0},

    // Another program keeps the data directory's writer lock (pieced together
    // with the holder's process id and name).
    {"Katalog belegt: ", "Catalogue busy: ", "", "", 0},
    {"Prozess ", "process ", "", "", 0},
    {"ein anderes Programm", "another program", "", "", 0},
    {" - Adresse nicht gespeichert", " - address not saved", "", "", 0},
    {" - kein Druck  ENTER weiter", " - no printout ENTER next", "", "", 0},

    // The window's title bar: an empty drive (any length fits there).
    {"leer", "empty", "", "", 8},

    // The run-time error stop's message on standard error.
    {"Laufzeitfehler", "Run-time error", "", "", 0},
    {"Datei nicht gefunden", "File not found", "", "", 0},
    {"Pfad nicht gefunden", "Path not found", "", "", 0},
    {"Zu viele offene Dateien", "Too many open files", "", "", 0},
    {"Zugriff verweigert", "Access denied", "", "", 0},
    {"Keine weiteren Einträge", "No more entries", "", "", 0},
    {"Datei nicht geöffnet", "File not open", "", "", 0},
    {"Diskette schreibgeschützt", "Diskette write-protected", "", "", 0},
    {"Laufwerk nicht bereit", "Drive not ready", "", "", 0},
    {"Datenfehler (Sektor nicht lesbar)", "Data error (sector not readable)", "", "", 0},
    {"Unbekanntes Medium", "Unknown medium", "", "", 0},
    {"Heap-Überlauf", "Heap overflow", "", "", 0},

    // A printout made into a file: its name, then the key.
    {" Gedruckt: ", " Printed: ", "", "", 0},
    {"   <ENTER> - weiter", "   <ENTER> - go on", "", "", 0},

    // Printouts: label and box listing headings.
    {"      Box : ", "      Box : ", "", "", 0},
    {"Disk     : ", "Disk     : ", "", "", 0},
    {"Format   : ", "Format   : ", "", "", 0},
    {"Label    : ", "Label    : ", "", "", 0},
    {"               Disketten - Verzeichnis", "               Diskette  directory", "", "", 0},
    {"     Disketten-Box :  ", "     Diskette box  :  ", "", "", 0},
    {"     Nummer   Name                 Version  Format   Diskzahl       Beschreibung", "     Number   Name                 Version  Format   Disks          Description", "", "", 0},

    // The files of a diskette, its viewer, extraction and deleting a diskette.
    {"Box/Nr.: ", "Box/No.: ", "", "", 0},
    {"Quelle : ", "Source : ", "", "", 0},
    {" Einträge", " entries", "", "", 0},
    {"Details unbekannt: nur die Namen aus dem Inhalt", "Details unknown: only the names of the contents", "", "", 0},
    {"Pfad                                 Größe Datum      Zeit  Attr CRC32", "Path                                  Size Date       Time  Attr CRC32", "", "", 0},
    {"Dateien der Diskette ", "Files of diskette ", "", "", 0},
    {"↑↓ Bild↑↓ Pos1 Ende   ENTER ansehen   E/F5 entpacken   ESC zurück", "↑↓ PgUp/Dn Home End   ENTER view      E/F5 extract     ESC back", "ENTER", "ESC", 0},
    {"Kein Abbild: die Diskette kam aus einem Laufwerk     ENTER", "No image: the diskette was read from a drive     ENTER", "ENTER", "", 0},
    {"Das Abbild der Diskette ist nicht mehr da     ENTER", "The diskette's image is gone     ENTER", "ENTER", "", 0},
    {"Das Abbild wurde verändert (SHA-1 anders)     ENTER", "The image was changed (other SHA-1)     ENTER", "ENTER", "", 0},
    {"H - Hex/Text   ↑↓ Bild↑↓ Pos1 Ende   ESC zurück", "H - hex/text   ↑↓ PgUp/Dn Home End   ESC back", "H", "ESC", 0},
    {"Entpacken in das Verzeichnis:", "Extract into the directory:", "", "", 0},
    {"Verzeichnis eingeben      ENTER - entpacken      ESC - Abbruch", "Type the directory        ENTER - extract        ESC - cancel", "ENTER", "ESC", 0},
    {"Schon da: ", "Exists:   ", "", "", 0},
    {"  überschreiben J/N ?", "  overwrite Y/N ?", "", "", 0},
    {" Datei(en) entpackt", " file(s) extracted", "", "", 0},
    {" nicht", " lost", "", "", 0},
    {"Die Datei kann nicht gelesen werden     ENTER", "The file cannot be read     ENTER", "ENTER", "", 0},
    {"Dateien", "Files", "F", "", 0},
    {"Diskette löschen  J/N ?", "Delete diskette  Y/N ?", "", "", 0},
    {" - Diskette nicht gelöscht       ENTER weiter", " - diskette not deleted          ENTER next", "ENTER", "", 0},
    {"Diskette # mit allen Dateien löschen ? J/N", "Delete diskette # with all its files ? Y/N", "", "", 0},
    {"Schon katalogisiert als", "Already catalogued as", "", "", 0},
    {"Nr. ", "No. ", "", "", 0},
    {" in Box ", " in box ", "", "", 0},
    {" inzwischen vergeben - nächste freie Nr.: ", " taken meanwhile - next free number: ", "", "", 0},
};

// The converted table, built once by Table and never changed afterwards: entries and byGerman hold
// string views, not strings, and all of them point into storage, so the three members must live
// and die together.
struct Built {
    // One entry per Source row, in the same order; FindText hands out pointers into this vector,
    // which stay valid because nothing is appended after construction.
    std::vector<TextEntry> entries;
    // Four strings per Source row, pushed in the order German, English, first mark, second mark.
    std::vector<std::string> storage;  // the code page 437 texts the entries point into
    // Maps each German text to its position in entries; the key is itself a view into storage, so
    // a lookup compares bytes without copying anything.
    std::unordered_map<std::string_view, size_t> byGerman;
};

// Builds the table on the first call through a function-local static, which the language
// initialises exactly once even if several threads arrive together; every later call returns the
// same object. The conversion to code page 437 therefore costs nothing until the first English
// lookup, FindText or TextTable call.
const Built& Table() {
    // An immediately invoked lambda fills a local Built and returns it; moving its vectors and map
    // hands over their buffers and nodes without moving the strings, so the views taken inside
    // stay valid.
    static const Built built = [] {
        Built b;
        constexpr size_t n = sizeof Source / sizeof Source[0];
        // The capacity must cover all 4 x n strings before the first push_back: a reallocation
        // would move the strings, and a short string can keep its characters inside the string
        // object itself, so every view taken so far would then point at freed memory. Exactly four
        // strings are pushed per row, so the reserved room is never exceeded.
        b.storage.reserve(4 * n);
        b.entries.reserve(n);
        for (const SourceEntry& s : Source) {
            // Each view is taken from back() immediately after its push_back, so it names the
            // string just added; the reserve above keeps it pointing there through all later
            // pushes.
            b.storage.push_back(Utf8ToCp437(s.german));
            std::string_view german = b.storage.back();
            b.storage.push_back(Utf8ToCp437(s.english));
            std::string_view english = b.storage.back();
            b.storage.push_back(Utf8ToCp437(s.mark1));
            std::string_view mark1 = b.storage.back();
            b.storage.push_back(Utf8ToCp437(s.mark2));
            std::string_view mark2 = b.storage.back();
            // The fallback width is the length after conversion, counted in code page 437 bytes:
            // "Zurück..." is 10 bytes in UTF-8 but 9 once converted, so its width is 9.
            int width = s.width != 0 ? s.width : static_cast<int>(german.size());
            b.entries.push_back({german, english, mark1, mark2, width});
            // emplace leaves an existing key untouched, so with a repeated German text the first
            // row wins; the index is size() - 1 because the entry was appended just before.
            b.byGerman.emplace(german, b.entries.size() - 1);
        }
        return b;
    }();
    return built;
}

}  // namespace

// Accepts exactly the two codes "de" and "en", case-sensitive and without surrounding blanks; any
// other code, "DE" or "en " included, returns false and leaves UiLanguage as it was, so the caller
// decides what to do with an unknown code.
bool SetLanguage(std::string_view code) {
    if (code == "de") {
        UiLanguage = Language::German;
    } else if (code == "en") {
        UiLanguage = Language::English;
    } else {
        return false;
    }
    return true;
}

// Looks up the exact German text whatever UiLanguage is, building the table on first use; the
// result is nullptr when no row matches, otherwise a pointer into the static table that stays
// valid for the rest of the program.
const TextEntry* FindText(std::string_view german) {
    const Built& t = Table();
    auto it = t.byGerman.find(german);
    return it == t.byGerman.end() ? nullptr : &t.entries[it->second];
}

// Gives out the whole table as a contiguous array in Source order, with its length in count; the
// array belongs to the static table, so callers must not free it, and count always equals the
// number of Source rows.
const TextEntry* TextTable(int& count) {
    const Built& t = Table();
    count = static_cast<int>(t.entries.size());
    return t.entries.data();
}

// In German mode the argument itself comes back and the table is not even built, so the returned
// view lives only as long as the caller's text. In English mode a known text yields its English
// view from static storage, possibly empty, and an unknown text comes back as given, so a missing
// row shows German rather than nothing.
std::string_view Tx(std::string_view german) {
    if (UiLanguage == Language::German) return german;
    const TextEntry* e = FindText(german);
    return e == nullptr ? german : e->english;
}

// Finds the first occurrence of mark in shown at or after the 0-based index from and reports it as
// a 1-based start with the mark's length; start 0 and length 0 mean nothing to mark, which covers
// an empty mark, a from beyond the text and a mark that is not there. The search is
// case-sensitive.
void MarkOf(std::string_view shown, std::string_view mark, size_t from, int& start, int& length) {
    // Both results are cleared first, so every early return reports no mark.
    start = 0;
    length = 0;
    // An empty mark would otherwise be found at from itself, since find reports an empty needle at
    // any position up to the text's length; the early return keeps it as no mark.
    if (mark.empty()) return;
    size_t at = shown.find(mark, from);
    if (at == std::string_view::npos) return;
    // The 1-based start: for shown "ab ab", mark "ab" and from 1, find returns 3, so start is 4
    // and length 2.
    start = static_cast<int>(at) + 1;
    length = static_cast<int>(mark.size());
}

// The German key counts in both languages and the English one only in English: for KeyIs(key, 'J',
// 'Y') in English both 'J' and 'Y' return true, in German only 'J'. The comparison is exact, so
// upper and lower case differ.
bool KeyIs(int key, char german, char english) {
    return key == german || (UiLanguage == Language::English && key == english);
}

// Picks the single key to show or expect for the current language; the argument order is English
// first, the reverse of KeyIs, so EnglishKey('Y', 'J') gives 'Y' in English and 'J' in German.
unsigned char EnglishKey(unsigned char english, unsigned char german) { return UiLanguage == Language::English ? english : german; }
