// The headless backend: no window, a virtual clock, and input from a script.
//
// The script is a readable regular file or a FIFO, read line by line as the
// program asks for input (a line may hold at most MaxLineBytes). Its input
// lines are handed to the program one at a time, and only when the program
// waits for input (idle): a key, one character of a typed text, a click, a
// move or a wait. A click holds its buttons down until the program's next
// idle or pause, which releases them and hands nothing else over, so that the
// program sees the button down in one poll pass and up in a later one. The
// lines shot, insert, eject and printer act at once and the script runs on.
// When the program waits and the script has no more lines, the run ends with
// exit code 98.
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <charconv>
#include <cstdio>
#include <cstring>
#include <string>
#include <vector>

#include "platform/backend.h"
#include "platform/graph.h"
#include "platform/headless/png.h"
#include "platform/keys.h"
#include "platform/system.h"

namespace {

enum class Command { Keys, Type, Click, Move, Wait, Shot, Insert, Eject, Printer, Close };

struct ScriptLine {
    int number = 0;
    std::string text;    // the line as written, for messages
    Command command = Command::Keys;
    std::string bytes;   // Keys: the key's bytes; Type: the characters
    int x = 0, y = 0;
    uint8_t buttons = 0;
    uint64_t ms = 0;
    std::string path;    // Shot, Insert: resolved against the start directory
    char drive = 'A';
    uint8_t status = 0;
};

constexpr size_t MaxLineBytes = 4096;
std::FILE* scriptFile = nullptr;
int lineNumber = 0;
ScriptLine current;
std::string typing;        // characters of a "type" line still to hand over
size_t typed = 0;
bool clickHeld = false;
uint64_t virtualClock = 0; // milliseconds
std::string startDir;

[[noreturn]] void BadLine(int number, const std::string& what, const std::string& line) {
    std::fprintf(stderr, "floppothek: script line %d: %s: %s\n", number, what.c_str(), line.c_str());
    EndProgram(64);
}

std::string Resolve(const std::string& path) {
    if (path.empty() || path[0] == '/') return path;
    return startDir + "/" + path;
}

template <typename T>
bool ParseNumber(std::string_view text, T& value, int base = 10) {
    if (text.empty()) return false;
    auto [end, ec] = std::from_chars(text.data(), text.data() + text.size(), value, base);
    return ec == std::errc() && end == text.data() + text.size();
}

// The first word of rest, taken off it (words are separated by blanks).
std::string_view TakeWord(std::string_view& rest) {
    size_t start = rest.find_first_not_of(" \t");
    if (start == std::string_view::npos) {
        rest = {};
        return {};
    }
    rest.remove_prefix(start);
    size_t end = rest.find_first_of(" \t");
    std::string_view word = rest.substr(0, end);
    rest.remove_prefix(end == std::string_view::npos ? rest.size() : end);
    return word;
}

std::string_view Trim(std::string_view s) {
    size_t a = s.find_first_not_of(" \t");
    if (a == std::string_view::npos) return {};
    size_t b = s.find_last_not_of(" \t");
    return s.substr(a, b - a + 1);
}

// Reads "X Y" within the screen.
bool ParsePoint(std::string_view rest, ScriptLine& line, std::string& error) {
    std::string_view xs = TakeWord(rest), ys = TakeWord(rest);
    if (!Trim(rest).empty()) {
        error = "too many arguments";
        return false;
    }
    if (!ParseNumber(xs, line.x) || !ParseNumber(ys, line.y)) {
        error = "expected X Y";
        return false;
    }
    if (line.x < 0 || line.x >= ScreenWidth || line.y < 0 || line.y >= ScreenHeight) {
        error = "position outside the screen 0..639, 0..479";
        return false;
    }
    return true;
}

bool ParseDrive(std::string_view word, char& drive) {
    if (word == "A" || word == "a" || word == "A:" || word == "a:") drive = 'A';
    else if (word == "B" || word == "b" || word == "B:" || word == "b:") drive = 'B';
    else return false;
    return true;
}

// Checks one line; false with a reason. Comment and blank lines never reach here.
bool ParseLine(std::string_view text, ScriptLine& line, std::string& error) {
    std::string_view rest = text;
    std::string_view word = TakeWord(rest);
    if (word == "key") {
        line.command = Command::Keys;
        std::string_view name = Trim(rest);
        if (name.find_first_of(" \t") != std::string_view::npos) {
            error = "one key per line";
            return false;
        }
        return ParseKeyName(name, line.bytes, error);
    }
    if (word == "type") {
        line.command = Command::Type;
        // The text is everything after one blank, kept as written.
        std::string_view typedText = rest.empty() ? rest : rest.substr(1);
        if (typedText.empty()) {
            error = "missing text";
            return false;
        }
        return Utf8TextToCp437(typedText, line.bytes, error);
    }
    static constexpr std::pair<const char*, uint8_t> Clicks[] = {
        {"click", 1}, {"rclick", 2}, {"mclick", 4}, {"lrclick", 3}};
    for (auto [name, buttons] : Clicks) {
        if (word == name) {
            line.command = Command::Click;
            line.buttons = buttons;
            return ParsePoint(rest, line, error);
        }
    }
    if (word == "move") {
        line.command = Command::Move;
        return ParsePoint(rest, line, error);
    }
    if (word == "wait") {
        line.command = Command::Wait;
        if (!ParseNumber(Trim(rest), line.ms)) {
            error = "expected milliseconds";
            return false;
        }
        return true;
    }
    if (word == "shot") {
        line.command = Command::Shot;
        std::string_view file = Trim(rest);
        if (file.empty()) {
            error = "missing file name";
            return false;
        }
        line.path = Resolve(std::string(file));
        return true;
    }
    if (word == "insert" || word == "eject") {
        line.command = word == "insert" ? Command::Insert : Command::Eject;
        if (!ParseDrive(TakeWord(rest), line.drive)) {
            error = "expected drive A or B";
            return false;
        }
        std::string_view path = Trim(rest);
        if (line.command == Command::Insert && path.empty()) {
            error = "missing path";
            return false;
        }
        if (line.command == Command::Eject && !path.empty()) {
            error = "too many arguments";
            return false;
        }
        line.path = Resolve(std::string(path));
        return true;
    }
    if (word == "close") {  // the window manager's close request
        line.command = Command::Close;
        if (!Trim(rest).empty()) {
            error = "too many arguments";
            return false;
        }
        return true;
    }
    if (word == "printer") {
        line.command = Command::Printer;
        std::string_view value = Trim(rest);
        unsigned status = 0;
        bool ok = value.size() > 2 && (value.substr(0, 2) == "0x" || value.substr(0, 2) == "0X")
                      ? ParseNumber(value.substr(2), status, 16)
                      : ParseNumber(value, status);
        if (!ok || status > 255) {
            error = "expected a status byte (0-255 or 0x00-0xFF)";
            return false;
        }
        line.status = static_cast<uint8_t>(status);
        return true;
    }
    error = "unknown command";
    return false;
}

// Opens the script; anything but a readable regular file or FIFO ends the run (64).
void OpenScript() {
    if (scriptFile != nullptr) std::fclose(scriptFile);
    scriptFile = nullptr;
    lineNumber = 0;
    struct stat st;
    if (stat(Options.script.c_str(), &st) == 0 && !S_ISREG(st.st_mode) && !S_ISFIFO(st.st_mode)) {
        std::fprintf(stderr, "floppothek: cannot read the script %s: not a regular file or FIFO\n",
                     Options.script.c_str());
        EndProgram(64);
    }
    scriptFile = std::fopen(Options.script.c_str(), "rb");
    if (scriptFile == nullptr) {
        std::fprintf(stderr, "floppothek: cannot read the script %s: %s\n", Options.script.c_str(),
                     std::strerror(errno));
        EndProgram(64);
    }
}

// Reads the script's next command line into `current` (comments and blank
// lines skipped); false at the script's end. A bad or overlong line ends the run (64).
bool NextScriptLine() {
    if (scriptFile == nullptr) return false;
    for (;;) {
        std::string text;
        int c;
        bool any = false;
        while ((c = std::fgetc(scriptFile)) != EOF) {
            any = true;
            if (c == '\n') break;
            if (text.size() == MaxLineBytes) {
                BadLine(lineNumber + 1, "line longer than " + std::to_string(MaxLineBytes) + " bytes",
                        text.substr(0, 40) + "...");
            }
            text += static_cast<char>(c);
        }
        if (!any) return false;
        ++lineNumber;
        if (!text.empty() && text.back() == '\r') text.pop_back();
        std::string_view body = text;
        body.remove_prefix(std::min(body.size(), body.find_first_not_of(" \t")));
        if (body.empty() || body[0] == '#') continue;
        current = ScriptLine{};
        current.number = lineNumber;
        current.text = text;
        std::string error;
        if (!ParseLine(body, current, error)) BadLine(lineNumber, error, text);
        return true;
    }
}

void WriteShot(const ScriptLine& line) {
    uint32_t palette[16];
    for (int c = 0; c < 16; ++c) palette[c] = ShownColour(c);
    std::string error;
    if (!WritePng(line.path, RasterPixels(), ScreenWidth, ScreenHeight, palette, error))
        BadLine(line.number, "cannot write " + line.path + " (" + error + ")", line.text);
}

// Lets go of a click's buttons; true when one was held.
bool ReleaseClick() {
    if (!clickHeld) return false;
    clickHeld = false;
    SetMouseState(MouseStateX(), MouseStateY(), 0);
    return true;
}

bool Open(std::string& reason) {
    char buf[4096];
    if (getcwd(buf, sizeof buf) == nullptr) {
        reason = std::string("cannot read the current directory: ") + std::strerror(errno);
        return false;
    }
    startDir = buf;
    typing.clear();
    typed = 0;
    clickHeld = false;
    virtualClock = 0;
    OpenScript();
    return true;
}

void Close() {}

void Idle() {
    if (ReleaseClick()) return;
    if (typed < typing.size()) {
        PushKey(static_cast<uint8_t>(typing[typed++]));
        return;
    }
    for (;;) {
        if (!NextScriptLine()) EndProgram(98);
        const ScriptLine& line = current;
        switch (line.command) {
            case Command::Keys:
                for (char b : line.bytes) PushKey(static_cast<uint8_t>(b));
                return;
            case Command::Type:
                typing = line.bytes;
                typed = 1;
                PushKey(static_cast<uint8_t>(typing[0]));
                return;
            case Command::Click:
                SetMouseState(line.x, line.y, line.buttons);
                clickHeld = true;
                return;
            case Command::Move:
                SetMouseState(line.x, line.y, MouseStateButtons());
                return;
            case Command::Wait:
                virtualClock += line.ms;
                return;
            case Command::Shot:
                WriteShot(line);
                break;
            case Command::Insert:
                HookInsertDiskette(line.drive, line.path);
                break;
            case Command::Eject:
                HookEjectDiskette(line.drive);
                break;
            case Command::Printer:
                HookSetPrinterStatus(line.status);
                break;
            case Command::Close:
                RequestClose();
                return;
        }
    }
}

void Pause(unsigned ms) {
    ReleaseClick();
    virtualClock += ms;
}

void WarpPointer(int, int) {}
void PointerVisibleChanged(bool) {}
uint64_t Ticks() { return virtualClock; }

}  // namespace

// Nothing to show between script steps: shots are taken when the script says so.
void Present() {}

extern const Backend HeadlessBackend = {Open, Close, Idle, Pause, Present, WarpPointer, PointerVisibleChanged, Ticks};
