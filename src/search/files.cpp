/*
 * Shows the files of one diskette and lets the user view or extract them. ShowDisketteFiles saves
 * the screen and fills a FileList, either from the details store or, when no details are known,
 * from the names the content records hold. It then draws the list and runs Loop until Esc, and
 * restores the screen afterwards. Loop moves the choice; when details are known, it opens the
 * image once and passes a file to ViewFile (text or hex) or to Extract. The hit dialog, where F3
 * opens the list, and the diskette delete question use WaitForKeyScanOrClick, which passes its
 * state through DialogExit, KeyTaken and LastKey.
 */
#include "search/files.h"

#include <algorithm>
#include <cstdio>
#include <filesystem>
#include <string>
#include <vector>

#include "app/state.h"
#include "app/writelock.h"
#include "catalog/catalog.h"
#include "catalog/filelist.h"
#include "catalog/scan.h"
#include "platform/fileio.h"
#include "platform/graph.h"
#include "platform/hostfs.h"
#include "platform/input.h"
#include "platform/system.h"
#include "ui/cp437.h"
#include "ui/draw.h"
#include "ui/editor.h"
#include "ui/graphics.h"
#include "ui/mouse.h"
#include "ui/texts.h"

namespace {

// The list's geometry: rows of 10 pixels in a white box, scroll arrows at its right.
constexpr int BoxX1 = 16, BoxX2 = 608, BoxY1 = 118, BoxY2 = 452;
// 32 rows of 10 pixels from y 124 end at y 443, inside the box that ends at 452.
constexpr int TextX = 22, FirstRowY = 124, RowHeight = 10, VisibleRows = 32;
constexpr int ArrowX1 = 612, ArrowX2 = 632;
// The arrows span the list box's full height; the thumb track lies between y 141 and 429.
constexpr int UpY1 = 118, UpY2 = 140, DownY1 = 430, DownY2 = 452;
constexpr size_t PathWidth = 32;   // characters of the path column

// What a poll pass reads: a key code (see ExtendedKey) or a click.
constexpr int Click = -1;

// A zero byte announces an extended key, whose scan code follows. Other keys are upper-cased, so
// 'h' and 'H' both match 'H'.
int ReadKeyCode() {
    uint8_t key = ReadKey();
    if (key == 0) return ExtendedKey(ReadKey());
    return UpCase(key);
}

// One pass after another until a key or the left button; the close request
// of the window comes as Esc.
int NextInput() {
    // Keys win over a button held in the same pass. A click returns while the button is still
    // down, which is why callers Delay after handling one.
    for (;;) {
        CarryOnCloseRequest();
        MouseShow();
        if (KeyPressed()) return ReadKeyCode();
        if (MouseButtons() & 1) return Click;
    }
}

// A status line with the first `mark1` and the last `mark2` of its German
// text in red (an English one marks its own keys).
void ShowStatusMarked(std::string_view text, std::string_view mark1, std::string_view mark2) {
    // ShowStatus takes 1-based positions, with 0 for no mark. In ViewStatus, find("H") gives 0, so
    // the first mark starts at 1 and is 1 long.
    const size_t at1 = text.find(mark1), at2 = text.rfind(mark2);
    ShowStatus(text, at1 == std::string_view::npos ? 0 : static_cast<int>(at1) + 1, static_cast<int>(mark1.size()),
               at2 == std::string_view::npos ? 0 : static_cast<int>(at2) + 1, static_cast<int>(mark2.size()));
}

// The top of the screen all three share: the top bar, a title strip and the sunken status line.
void DrawFrame(std::string_view title) {
    // Colour 7 covers everything down to y 459; the title is centred on the strip from 16 to 624.
    FillBox(0, 0, 639, 459, 7);
    DrawTopBar();
    FillBox(16, 28, 624, 45, 1);
    SetTextStyle(DefaultFont, HorizDir, 1);
    DrawText(15, CentreX(16, 624, static_cast<int>(title.size())), 33, title);
}

// The list's scroll arrows: cp437 18h and 19h on buttons.
void DrawScrollArrows() {
    // The gray track between the arrows is filled here, and DrawThumb later draws over it.
    DrawButton(ArrowX1, UpY1, ArrowX2, UpY2, "\x18", 0);
    DrawButton(ArrowX1, DownY1, ArrowX2, DownY2, "\x19", 0);
    FillBox(ArrowX1, UpY2 + 1, ArrowX2, DownY1 - 1, 8);
    SetTextStyle(DefaultFont, HorizDir, 1);
}

// Where the thumb of the scroll bar stands for the first row shown.
void DrawThumb(size_t top, size_t count, size_t visible) {
    // The track is 430 - 140 - 12 = 278 pixels. With 100 rows and 32 visible, 68 tops are
    // scrollable: top 34 puts the thumb at 141 + 139 = 280, and top 68 puts it at 419, ending at
    // 429, just above the down arrow. With no more rows than fit, the thumb stays at the top.
    FillBox(ArrowX1, UpY2 + 1, ArrowX2, DownY1 - 1, 8);
    const int track = DownY1 - UpY2 - 12;
    const size_t scrollable = count > visible ? count - visible : 0;
    const int y = UpY2 + 1 + (scrollable == 0 ? 0 : static_cast<int>(track * top / scrollable));
    FillBox(ArrowX1 + 2, y, ArrowX2 - 2, y + 10, 7);
}

// Longer text is cut, not marked. With right set, the padding goes in front, so Padded("123", 9,
// true) gives six spaces and then "123".
std::string Padded(std::string text, size_t width, bool right = false) {
    if (text.size() >= width) return text.substr(0, width);
    std::string pad(width - text.size(), ' ');
    return right ? pad + text : text + pad;
}

std::string Hex8(uint32_t v) {
    char buf[9];
    // Eight upper-case hex digits; the buffer of 9 leaves room for the terminator.
    std::snprintf(buf, sizeof buf, "%08X", v);
    return buf;
}

std::string AttrText(uint32_t attr) {
    // The DOS attribute bits in the order archive, system, hidden, read-only: 0x21 gives "A--R".
    std::string s = "----";
    if (attr & 0x20) s[0] = 'A';
    if (attr & 0x04) s[1] = 'S';
    if (attr & 0x02) s[2] = 'H';
    if (attr & 0x01) s[3] = 'R';
    return s;
}

// The path as the screen shows it (code page 437), a folder with its backslash.
std::string ShownPath(const catalog::ListedFile& f) {
    // Folders get a trailing backslash, so they read as directories in the list and in the viewer
    // title.
    std::string p = VisibleText(Utf8ToCp437(f.Shown()));
    return f.Directory() ? p + "\\" : p;
}

// One line of the list: path, size, date, time, attributes, CRC32.
std::string RowText(const catalog::ListedFile& f, bool detailed) {
    std::string path = Padded(FittedText(ShownPath(f), PathWidth), PathWidth);
    if (!detailed) return path;
    // modified is read by position: year 0..3, month 5..6, day 8..9, time 11..15. It is shown as
    // day.month.year, and anything shorter than 16 characters leaves the date and time blank.
    std::string size = f.Directory() ? "<DIR>" : std::to_string(f.size);
    std::string date = f.modified.size() >= 16 ? f.modified.substr(8, 2) + "." + f.modified.substr(5, 2) + "." +
                                                     f.modified.substr(0, 4)
                                               : "";
    std::string time = f.modified.size() >= 16 ? f.modified.substr(11, 5) : "";
    // The CRC column stays empty when no checksum is stored.
    std::string crc = f.crc32 ? Hex8(*f.crc32) : "";
    return path + " " + Padded(size, 9, true) + " " + Padded(date, 10) + " " + Padded(time, 5) + " " +
           AttrText(f.attr) + " " + crc;
}

// The state of one open list. details.known selects the detailed columns and allows viewing and
// extracting.
struct FileList {
    DiskRecord record;
    catalog::DisketteFiles details;
    std::vector<catalog::ListedFile> rows;   // the details' files, or the content records' names
    // Indices into rows. MoveChoice keeps chosen within top .. top + VisibleRows - 1.
    size_t top = 0;
    size_t chosen = 0;
};

void DrawHeader(const FileList& l) {
    DrawSunkenFrame(16, 50, 624, 100);
    const DiskRecord& d = l.record;
    std::string line1 = std::string(Tx("Box/Nr.: ")) + d.Box.Str() + "/" + d.NumberInBox.Str() +
                        std::string(Tx("   Label: ")) + VisibleText(d.Label.View()) + std::string(Tx("   Format: ")) +
                        d.Format.Str();
    DrawText(8, 24, 56, line1);
    // Source, SHA-1 and entry count appear only for a diskette whose details are known.
    if (l.details.known) {
        DrawText(8, 24, 66, std::string(Tx("Quelle : ")) + FittedText(VisibleText(Utf8ToCp437(l.details.source)), 65));
        DrawText(8, 24, 76, std::string(Tx("SHA-1  : ")) + (l.details.sha1.empty() ? "-" : l.details.sha1));
        DrawText(8, 24, 86, std::to_string(l.details.files.size()) + std::string(Tx(" Einträge"_cp)));
    } else {
        DrawText(4, 24, 74, Tx("Details unbekannt: nur die Namen aus dem Inhalt"));
    }
    static constexpr auto Columns = "Pfad                                 Größe Datum      Zeit  Attr CRC32"_cp;
    // The heading's spacing matches RowText's columns; without details, rows hold only the padded
    // name.
    DrawText(1, TextX, 107, l.details.known ? Tx(Columns) : Tx("Name"));
}

void DrawRows(const FileList& l) {
    FillBox(BoxX1, BoxY1, BoxX2, BoxY2, 8);
    FillBox(BoxX1 + 1, BoxY1 + 1, BoxX2 - 1, BoxY2 - 1, 15);
    SetTextStyle(DefaultFont, HorizDir, 1);
    // At most 32 rows from top; an empty list leaves the box white.
    for (size_t i = 0; i < VisibleRows && l.top + i < l.rows.size(); ++i) {
        const size_t at = l.top + i;
        const int y = FirstRowY + static_cast<int>(i) * RowHeight;
        const catalog::ListedFile& f = l.rows[at];
        // Folders use colour 1 and files colour 8; the chosen row gets a colour-1 bar with
        // colour-15 text.
        int colour = f.Directory() ? 1 : 8;
        if (at == l.chosen) {
            FillBox(BoxX1 + 2, y - 1, BoxX2 - 2, y + 8, 1);
            colour = 15;
        }
        DrawText(colour, TextX, y, RowText(f, l.details.known));
    }
    DrawThumb(l.top, l.rows.size(), VisibleRows);
}

constexpr auto ListStatus = "\x18\x19 Bild\x18\x19 Pos1 Ende   ENTER ansehen   E/F5 entpacken   ESC zurück"_cp;

// A complete redraw, used after the viewer, extraction or a message has drawn over the screen.
void DrawList(const FileList& l) {
    MouseHide();
    DrawFrame(std::string(Tx("Dateien der Diskette ")) + l.record.Box.Str() + "/" + l.record.NumberInBox.Str());
    DrawHeader(l);
    DrawScrollArrows();
    DrawRows(l);
    ShowStatusMarked(ListStatus, "ENTER", "ESC");
    MouseShow();
}

// Moves the choice and keeps it in view: true when something changed.
bool MoveChoice(FileList& l, long by) {
    // With no rows there is nothing to choose, and clamp would get an upper bound below its lower
    // one.
    if (l.rows.empty()) return false;
    // With 100 rows, top 0 and chosen 31, a step of +1 gives chosen 32, which is at least 0 + 32,
    // so top becomes 32 - 32 + 1 = 1. Home and End pass the whole row count, which clamps to the
    // first or last row.
    long to = std::clamp<long>(static_cast<long>(l.chosen) + by, 0, static_cast<long>(l.rows.size()) - 1);
    // A step clamped back onto the same row reports no change, so nothing is redrawn.
    if (static_cast<size_t>(to) == l.chosen) return false;
    l.chosen = static_cast<size_t>(to);
    if (l.chosen < l.top) l.top = l.chosen;
    if (l.chosen >= l.top + VisibleRows) l.top = l.chosen - VisibleRows + 1;
    return true;
}

// A message on the status line until Enter or Esc.
void StatusMessage(const std::string& text) {
    MouseHide();
    // The last "ENTER" in the text is marked in red; every message here ends with it.
    ShowStatus(text, static_cast<int>(text.rfind("ENTER")) + 1, 5, 0, 0);
    MouseShow();
    for (;;) {
        int key = NextInput();
        if (key == KeyEnter || key == KeyEsc) break;
        if (key == Click) {
            // The pause keeps the held button from acting as the next click.
            Delay(150);
            break;
        }
    }
}

// A question on the status line: true for J (Y), false for N or Esc.
bool AskYesNo(const std::string& text) {
    MouseHide();
    ShowStatus(text, 0, 0, 0, 0);
    MouseShow();
    for (;;) {
        int key = NextInput();
        // Extended key codes at 0x100 and above are not passed to KeyIs. Any key other than J/Y, N
        // or Esc is ignored and the wait goes on.
        if (key < 0x100 && KeyIs(key, 'J', 'Y')) return true;
        if (key == 'N' || key == KeyEsc) return false;
    }
}

constexpr auto ChangedImage = "Das Abbild wurde verändert (SHA-1 anders)     ENTER"_cp;

// Ready gives an empty text; OpenImage shows a message only for the other states.
const char* ImageProblem(catalog::ImageState s) {
    switch (s) {
        case catalog::ImageState::NoImage:
            return "Kein Abbild: die Diskette kam aus einem Laufwerk     ENTER";
        case catalog::ImageState::Gone:
            return "Das Abbild der Diskette ist nicht mehr da     ENTER";
        case catalog::ImageState::Changed:
            return ChangedImage.bytes;
        case catalog::ImageState::Ready:
            break;
    }
    return "";
}

// ---- the viewer ---------------------------------------------------------------------

constexpr int ViewTop = 56, ViewRows = 39, ViewColumns = 76;

// A text file: every byte printable in code page 437, or a line end, a tab,
// a form feed or the end-of-file mark.
bool LooksLikeText(const std::vector<uint8_t>& bytes) {
    // Bytes from 0x20 up, high ones included, count as text. Any other control byte selects the
    // hex view, and an empty file counts as text.
    for (uint8_t b : bytes)
        if (b < 0x20 && b != '\r' && b != '\n' && b != '\t' && b != 0x0C && b != 0x1A) return false;
    return true;
}

std::vector<std::string> TextLines(const std::vector<uint8_t>& bytes) {
    std::vector<std::string> lines;
    std::string line;
    // Splits at 76 columns, so 170 characters become rows of 76, 76 and 18. The do-while pushes
    // one empty row for an empty line, so blank lines are kept.
    auto flush = [&] {
        // A line longer than the screen goes on in the next row.
        do {
            lines.push_back(line.substr(0, ViewColumns));
            line = line.size() > ViewColumns ? line.substr(ViewColumns) : "";
        } while (!line.empty());
    };
    for (size_t i = 0; i < bytes.size(); ++i) {
        uint8_t b = bytes[i];
        // Everything after the first 0x1A is ignored.
        if (b == 0x1A) break;   // the end-of-file mark
        if (b == '\r' || b == '\n') {
            // CR LF ends one line; a lone CR or a lone LF each end a line of their own.
            if (b == '\r' && i + 1 < bytes.size() && bytes[i + 1] == '\n') ++i;
            flush();
        } else if (b == '\t') {
            // Up to the next multiple of 8, counted on the whole logical line: 5 characters get 3
            // spaces, 8 get 8.
            line.append(8 - line.size() % 8, ' ');
        } else {
            // Control bytes such as a form feed become a space.
            line += b < 0x20 ? ' ' : static_cast<char>(b);
        }
    }
    // A last line without a line end is still shown; a file that ends in a line end adds no empty
    // row.
    if (!line.empty()) flush();
    return lines;
}

std::vector<std::string> HexLines(const std::vector<uint8_t>& bytes) {
    std::vector<std::string> lines;
    for (size_t at = 0; at < bytes.size(); at += 16) {
        char buf[32];
        // Six hex digits of offset, then 16 groups " XX". A short last row is padded with spaces
        // so the character column lines up: 7 + 48 + 2 + 16 = 73 characters, within 76.
        std::snprintf(buf, sizeof buf, "%06zX ", at);
        std::string line = buf;
        std::string chars;
        for (size_t i = 0; i < 16; ++i) {
            if (at + i < bytes.size()) {
                std::snprintf(buf, sizeof buf, " %02X", bytes[at + i]);
                line += buf;
                chars += bytes[at + i] < 0x20 ? '.' : static_cast<char>(bytes[at + i]);
            } else {
                line += "   ";
            }
        }
        lines.push_back(line + "  " + chars);
    }
    return lines;
}

constexpr auto ViewStatus = "H - Hex/Text   \x18\x19 Bild\x18\x19 Pos1 Ende   ESC zurück"_cp;

void DrawViewer(const std::string& title, const std::vector<std::string>& lines, size_t top, bool hex) {
    MouseHide();
    DrawFrame(title + (hex ? " (Hex)" : ""));
    FillBox(BoxX1, 50, BoxX2, BoxY2, 8);
    FillBox(BoxX1 + 1, 51, BoxX2 - 1, BoxY2 - 1, 15);
    for (int i = 0; i < ViewRows && top + i < lines.size(); ++i)
        DrawText(8, TextX, ViewTop + i * RowHeight, lines[top + i]);
    DrawButton(ArrowX1, 50, ArrowX2, 72, "\x18", 0);
    DrawButton(ArrowX1, DownY1, ArrowX2, DownY2, "\x19", 0);
    FillBox(ArrowX1, 73, ArrowX2, DownY1 - 1, 8);
    SetTextStyle(DefaultFont, HorizDir, 1);
    ShowStatusMarked(ViewStatus, "H", "ESC");
    MouseShow();
}

void ViewFile(const catalog::ListedFile& file, const std::vector<uint8_t>& bytes) {
    // The first mode follows LooksLikeText; H switches between the two.
    bool hex = !LooksLikeText(bytes);
    std::vector<std::string> lines = hex ? HexLines(bytes) : TextLines(bytes);
    const std::string title = FittedText(ShownPath(file), 70);
    size_t top = 0;
    // The highest top row: 100 lines give 61, and 39 lines or fewer give 0.
    auto last = [&] { return lines.size() > ViewRows ? lines.size() - ViewRows : 0; };
    DrawViewer(title, lines, top, hex);
    for (;;) {
        int key = NextInput();
        // Only a change of top or mode redraws, so holding a key at either end does not repaint.
        size_t was = top;
        bool redraw = false;
        if (key == KeyEsc) break;
        if (key == 'H') {
            hex = !hex;
            // Text and hex give different line counts, so the lines are rebuilt and the view goes
            // back to the top.
            lines = hex ? HexLines(bytes) : TextLines(bytes);
            top = 0;
            redraw = true;
        } else if (key == ExtendedKey(Scan::Down)) {
            top = std::min(top + 1, last());
        } else if (key == ExtendedKey(Scan::Up)) {
            top = top > 0 ? top - 1 : 0;
        } else if (key == ExtendedKey(Scan::PgDn)) {
            top = std::min(top + ViewRows, last());
        } else if (key == ExtendedKey(Scan::PgUp)) {
            top = top > ViewRows ? top - ViewRows : 0;
        } else if (key == ExtendedKey(Scan::Home)) {
            top = 0;
        } else if (key == ExtendedKey(Scan::End)) {
            top = last();
        } else if (key == Click) {
            // MouseIn takes x1, x2, y1, y2. The box at 7..37 by 5..38 closes the view, as it does
            // in the list and the dialogs.
            if (MouseIn(ArrowX1, ArrowX2, 50, 72)) top = top > 0 ? top - 1 : 0;
            else if (MouseIn(ArrowX1, ArrowX2, DownY1, DownY2)) top = std::min(top + 1, last());
            else if (MouseIn(7, 37, 5, 38)) break;
            // The pause sets the repeat rate while the button is held on an arrow.
            Delay(100);
        }
        if (redraw || top != was) DrawViewer(title, lines, top, hex);
    }
}

// ---- extraction -----------------------------------------------------------------------

// The host directory to extract into, typed in the line editor; "" when cancelled.
std::string AskTargetDirectory() {
    MouseHide();
    DrawShadowPanel(40, 190, 600, 270, "");
    SetTextStyle(DefaultFont, HorizDir, 1);
    DrawText(1, 56, 204, Tx("Entpacken in das Verzeichnis:"));
    DrawSunkenFrame(50, 222, 590, 240);
    ShowStatusMarked("Verzeichnis eingeben      ENTER - entpacken      ESC - Abbruch", "ENTER", "ESC");
    std::string start = hostfs::WorkingDirectory();
    // The host path is edited in code page 437 and converted back to UTF-8 on return; an empty
    // working directory starts as ".".
    EditBuffer = Utf8ToCp437(start.empty() ? "." : start);
    DrawText(8, 58, 228, EditBuffer.View());
    MouseShow();
    EditLine(EditBuffer, 50, 228, 255, 15);
    // The text "ESC" marks a cancelled edit, so typing exactly ESC also cancels.
    if (EditBuffer.View() == "ESC") return "";
    return Cp437ToUtf8(EditBuffer.View());
}

constexpr auto Overwrite = "  überschreiben J/N ?"_cp;

// Writes the chosen file, or every file below the chosen folder, into a
// directory the user names; an existing file is replaced only when the
// user says so. The result goes on the status line.
void Extract(const FileList& l, const catalog::ImageFiles& image) {
    // Loop calls this only when rows is not empty, so chosen is valid.
    const catalog::ListedFile& chosen = l.rows[l.chosen];
    std::string target = AskTargetDirectory();
    if (target.empty()) return;
    std::vector<const catalog::ListedFile*> files;
    // With the trailing backslash, a folder "A" does not take rows under "AB". Rows at any depth
    // under the chosen folder come along, in list order.
    const std::string prefix = chosen.path + "\\";
    for (const catalog::ListedFile& f : l.rows)
        if (&f == &chosen || (chosen.Directory() && f.path.compare(0, prefix.size(), prefix) == 0)) files.push_back(&f);
    int written = 0, failed = 0;
    for (const catalog::ListedFile* f : files) {
        // Names are built by ExtractedName relative to the chosen folder when a folder was chosen,
        // and from the file alone otherwise.
        std::filesystem::path to =
            std::filesystem::path(target) / catalog::ExtractedName(*f, chosen.Directory() ? &chosen : nullptr);
        std::error_code ec;
        // Folders are created even when empty and are counted only when that fails.
        if (f->Directory()) {
            std::filesystem::create_directories(to, ec);
            if (ec) ++failed;
            continue;
        }
        // This error code is not checked here; a missing parent makes CreateNew fail below, which
        // counts the file as failed.
        std::filesystem::create_directories(to.parent_path(), ec);
        std::vector<uint8_t> bytes;
        if (!image.Read(f->path, bytes)) {
            ++failed;
            continue;
        }
        // symlink_status finds a link, a folder or a file under the name. Declining skips the
        // file, which then counts as neither written nor failed.
        if (std::filesystem::symlink_status(to, ec).type() != std::filesystem::file_type::not_found) {
            std::string q = std::string(Tx("Schon da: ")) + FittedText(VisibleText(Utf8ToCp437(to.filename().string())), 30) +
                            std::string(Tx(Overwrite));
            if (!AskYesNo(q)) continue;
            platform::RemoveFile(to.string());
        }
        platform::HostFile out;
        // An empty file is created but nothing is written to it.
        if (out.CreateNew(to.string()) != 0 || (!bytes.empty() && out.WriteAt(0, bytes.data(), bytes.size()) != 0)) {
            ++failed;
            continue;
        }
        ++written;
    }
    // The summary gives the number written and, when any failed, the number not written.
    std::string text = std::to_string(written) + std::string(Tx(" Datei(en) entpackt"));
    if (failed) text += ", " + std::to_string(failed) + std::string(Tx(" nicht"));
    StatusMessage(text + "     ENTER");
}

// Opens the image and says why when it cannot be read; true when it can.
bool OpenImage(const FileList& l, catalog::ImageFiles& image) {
    // Open checks the image against the details; NoImage, Gone and Changed each get their own
    // message.
    catalog::ImageState s = image.Open(l.details);
    if (s == catalog::ImageState::Ready) return true;
    StatusMessage(std::string(Tx(ImageProblem(s))));
    return false;
}

void Loop(FileList& l) {
    // The image opens at the first view or extraction and stays open for the rest of the list.
    // After a failure imageOpen stays false, so the next key tries again.
    catalog::ImageFiles image;
    bool imageOpen = false;
    for (;;) {
        int key = NextInput();
        bool moved = false;
        if (key == KeyEsc) return;
        if (key == ExtendedKey(Scan::Down)) moved = MoveChoice(l, 1);
        else if (key == ExtendedKey(Scan::Up)) moved = MoveChoice(l, -1);
        else if (key == ExtendedKey(Scan::PgDn)) moved = MoveChoice(l, VisibleRows);
        else if (key == ExtendedKey(Scan::PgUp)) moved = MoveChoice(l, -VisibleRows);
        else if (key == ExtendedKey(Scan::Home)) moved = MoveChoice(l, -static_cast<long>(l.rows.size()));
        else if (key == ExtendedKey(Scan::End)) moved = MoveChoice(l, static_cast<long>(l.rows.size()));
        else if (key == Click) {
            if (MouseIn(ArrowX1, ArrowX2, UpY1, UpY2)) moved = MoveChoice(l, -1);
            else if (MouseIn(ArrowX1, ArrowX2, DownY1, DownY2)) moved = MoveChoice(l, 1);
            else if (MouseIn(7, 37, 5, 38)) return;
            else if (MouseIn(BoxX1, BoxX2, BoxY1, BoxY2)) {
                // Row 0 covers y 123..132, matching its highlight bar: y 133 gives (133 - 123) /
                // 10 = 1. The delta moves to top + row; a row past the end clamps to the last row.
                long row = (static_cast<long>(MouseY()) - FirstRowY + 1) / RowHeight;
                if (row >= 0 && row < VisibleRows) moved = MoveChoice(l, static_cast<long>(l.top + row) - static_cast<long>(l.chosen));
            }
            Delay(100);
        } else if (l.details.known && !l.rows.empty() &&
                   (key == KeyEnter || key == 'E' || key == ExtendedKey(Scan::F5))) {
            const catalog::ListedFile& f = l.rows[l.chosen];
            // Enter on a folder does nothing; E or F5 extracts the folder with everything below
            // it.
            if (key == KeyEnter && f.Directory()) continue;
            // The assignment inside the condition records a successful open for later keys.
            if (!imageOpen && !(imageOpen = OpenImage(l, image))) {
                DrawList(l);
                continue;
            }
            if (key == KeyEnter) {
                std::vector<uint8_t> bytes;
                if (image.Read(f.path, bytes)) ViewFile(f, bytes);
                else StatusMessage(std::string(Tx("Die Datei kann nicht gelesen werden     ENTER")));
            } else {
                Extract(l, image);
            }
            // The viewer, extraction and messages have drawn over the list.
            DrawList(l);
        }
        if (moved) {
            MouseHide();
            DrawRows(l);
            MouseShow();
        }
    }
}

}  // namespace

// Polls until a listed key, a listed scan code or a click inside an area ends the wait. A scan
// code returns as ExtendedKey(scan) and an area returns its own key; LastKey keeps the key or area
// key that was read.
int WaitForKeyScanOrClick(std::initializer_list<uint8_t> keys, std::initializer_list<uint8_t> scans,
                          std::initializer_list<ClickArea> areas) {
    // The loop ends only when DialogExit becomes 2; callers set it back to 0 afterwards.
    DialogExit = 0;
    int result = 0;
    while (DialogExit != 2) {
        MouseShow();
        // Reset on every pass, so a click is ignored only in the pass that took a key.
        KeyTaken = 0;
        if (KeyPressed()) {
            LastKey = UpCase(ReadKey());
            // After a zero byte, a scan code that is not listed is upper-cased and tried against
            // keys.
            if (LastKey == 0) {
                uint8_t scan = ReadKey();
                if (std::find(scans.begin(), scans.end(), scan) != scans.end()) {
                    result = ExtendedKey(scan);
                    KeyTaken = 1;
                    DialogExit = 2;
                    continue;
                }
                LastKey = UpCase(scan);
            }
            for (uint8_t key : keys)
                if (LastKey == key) {
                    result = key;
                    KeyTaken = 1;
                    DialogExit = 2;
                }
        }
        // Areas are tried in their listed order and the first hit wins, so a catch-all area must
        // come last. An unmatched key or click just keeps the loop polling.
        if (MouseButtons() != 0 && KeyTaken != 1) {
            for (const ClickArea& area : areas)
                if (MouseIn(area.x1, area.x2, area.y1, area.y2)) {
                    LastKey = area.key;
                    result = area.key;
                    DialogExit = 2;
                    break;
                }
        }
    }
    return result;
}

void ShowDisketteFiles(const DiskRecord& record, uint32_t r) {
    uint8_t* saved = nullptr;
    MouseHide();
    // The whole 640 by 480 screen is saved and restored when the list closes.
    SaveArea(0, 0, 639, 479, saved);
    MouseShow();

    FileList l;
    l.record = record;
    EnterDataPath();
    // Details are looked up by the record number together with box and number.
    l.details = catalog::FilesOfDiskette(platform::HostWorkingDirectory(), r, record.Box.View(), record.NumberInBox.View());
    if (l.details.known) {
        l.rows = l.details.files;
    } else {
        // The names the content records hold.
        RecordStream contents;
        // Without details, the rows are the names the content records hold for this box and
        // number, with path only.
        StartListing(contents);
        ShortString<12> name;
        while (NextListedName(contents, record.Box.View(), record.NumberInBox.View(), name)) {
            catalog::ListedFile f;
            f.path = Cp437ToUtf8(name.View());
            l.rows.push_back(std::move(f));
        }
        CloseStream(contents);
    }
    DrawList(l);
    Loop(l);

    MouseHide();
    RestoreArea(0, 0, 639, 479, saved);
    MouseShow();
    // The pause keeps the key or click that closed the list from acting on the screen underneath.
    Delay(150);
}

uint8_t HitWaitWithFiles(const DiskRecord& record, uint32_t r) {
    for (;;) {
        MouseHide();
        DrawButton(80, 410, 180, 440, "ENTER", 0);
        // EnterButtonWait's areas, the last of its order first.
        int key = WaitForKeyScanOrClick({KeyEnter, KeyEsc, 'D'}, {Scan::F3},
                                        {{7, 37, 5, 38, KeyEsc},
                                         {200, 280, 410, 440, 'D'},
                                         {19, 37, 117, 129, KeyEsc},
                                         {10, 630, 10, 470, KeyEnter}});
        // WaitForKeyScanOrClick leaves DialogExit at 2.
        DialogExit = 0;
        Delay(150);
        // F3 opens the file list and then waits again with the ENTER button redrawn, so F3 is
        // never returned.
        if (key == ExtendedKey(Scan::F3)) {
            ShowDisketteFiles(record, r);
            continue;
        }
        MouseHide();
        // On D the clear reaches x 280, covering both the ENTER button and the D button at
        // 200..280.
        FillBox(80, 410, key == 'D' ? 280 : 180, 440, 7);
        MouseShow();
        return static_cast<uint8_t>(key);
    }
}

void DrawFilesButton() {
    DrawButton(FilesButton.x1, FilesButton.y1, FilesButton.x2, FilesButton.y2, "Dateien", 1);
    // The text style is reset after the button, as after the other buttons in this file.
    SetTextStyle(DefaultFont, HorizDir, 1);
}

constexpr auto DeleteQuestion = "Diskette # mit allen Dateien löschen ? J/N"_cp;
constexpr auto DeleteFailed = " - Diskette nicht gelöscht       ENTER weiter"_cp;

bool AskDeleteDiskette(const DiskRecord& record, uint32_t r) {
    const std::string pair = record.Box.Str() + "/" + record.NumberInBox.Str();
    MouseHide();
    FillBox(25, 140, 220, 235, 7);
    DrawText(4, 28, 160, Tx("Diskette löschen  J/N ?"_cp));
    DrawButton(35, 180, 105, 210, "Ja", 1);
    DrawButton(125, 180, 195, 210, "Nein", 1);
    SetTextStyle(DefaultFont, HorizDir, 1);
    std::string question(Tx(DeleteQuestion));
    // '#' becomes box/number: box "3" and number "12" give "Diskette 3/12 …".
    question.replace(question.find('#'), 1, pair);
    ShowStatus(question, 0, 0, 0, 0);
    MouseShow();
    int key = WaitForKeyScanOrClick({'J', 'N', KeyEsc, EnglishKey('Y', 'J')}, {},
                                    {{35, 105, 180, 210, 'J'}, {125, 195, 180, 210, 'N'}});
    DialogExit = 0;
    Delay(150);
    // Any answer other than J or Y returns false before the catalogue is touched.
    if (!KeyIs(key, 'J', 'Y')) return false;

    EnterDataPath();
    WaitForStoreFollowUp();
    catalog::Catalog catalogue(platform::HostWorkingDirectory());
    // Refused when another program changed the record since the search read it.
    catalog::Error e = catalogue.Delete(r, &record);
    // StoreBehind counts as success, with a notice set for the status line.
    if (e.code == catalog::StoreBehind) {
        StatusNotice = StoreBehindNotice;
        e = {};
    }
    if (!e) return true;
    // Codes of 1000 and above are shown as 5, so code 1002 reads "Fehler 5".
    const std::string text = std::string(Tx("Fehler ")) + std::to_string(e.code < 1000 ? e.code : 5) +
                             std::string(Tx(DeleteFailed));
    StatusMessage(text);
    return false;
}
