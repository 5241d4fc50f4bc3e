#include "render/escp.h"

#include <cstddef>

namespace render {

namespace {

constexpr char ESC = 0x1B;

// Character widths in 1/360 inch.
constexpr int Pica = 36;       // 10 cpi
constexpr int Elite = 30;      // 12 cpi
constexpr int Micron = 24;     // 15 cpi
constexpr int Condensed = 21;  // 17.1 cpi: pica condensed
constexpr int EliteCondensed = 18;  // 20 cpi

// The printer's state while it reads one stream.
class Printer {
public:
    explicit Printer(Paper paper) : sheet_(SheetOf(paper)), carriageLeft_((sheet_.width - CarriageWidth) / 2) {
        Reset();
        y_ = TopMargin;
    }

    bool TooManyBlankPages() const { return blankPages_ > MaxBlankPages; }

    std::vector<Page> Finish() {
        if (Touched() || pages_.empty()) EndPage();
        return std::move(pages_);
    }

    // Reads the stream from the byte at i; returns where the next command starts.
    size_t Step(std::string_view s, size_t i) {
        unsigned char c = static_cast<unsigned char>(s[i]);
        if (c >= 0x20 && c != 0x7F) {
            Print(static_cast<char>(c));
            return i + 1;
        }
        switch (c) {
            case '\r': x_ = leftMargin_; break;
            case '\n': case 0x0B: LineFeed(lineSpacing_); break;
            case '\f': FormFeed(); break;
            case '\b': x_ = x_ - Pitch() >= leftMargin_ ? x_ - Pitch() : leftMargin_; break;
            case '\t': Tab(); break;
            case 0x0E: oneLineDouble_ = true; break;   // SO
            case 0x0F: condensed_ = true; break;       // SI
            case 0x12: condensed_ = false; break;      // DC2
            case 0x14: oneLineDouble_ = false; break;  // DC4
            case ESC: return Escape(s, i + 1);
            default: break;  // NUL, BEL, DC1, DC3, CAN, DEL: nothing to lay out
        }
        return i + 1;
    }

private:
    Sheet sheet_;
    int carriageLeft_;
    std::vector<Page> pages_;
    size_t blankPages_ = 0;
    Page page_;
    int x_ = 0;  // from the carriage's left end
    int y_ = TopMargin;
    int basePitch_ = Pica;
    bool condensed_ = false;
    bool doubleWidth_ = false;    // ESC W 1, until ESC W 0
    bool oneLineDouble_ = false;  // SO: until the line ends
    bool emphasised_ = false;
    bool doubleStrike_ = false;
    int lineSpacing_ = 60;
    int leftMargin_ = 0;
    int rightMargin_ = CarriageWidth;

    bool Touched() const { return !page_.runs.empty() || y_ != TopMargin; }

    int Pitch() const {
        int p = basePitch_;
        if (condensed_) p = basePitch_ == Pica ? Condensed : basePitch_ == Elite ? EliteCondensed : basePitch_;
        return doubleWidth_ || oneLineDouble_ ? 2 * p : p;
    }

    void Reset() {
        basePitch_ = Pica;
        condensed_ = doubleWidth_ = oneLineDouble_ = emphasised_ = doubleStrike_ = false;
        lineSpacing_ = 60;
        leftMargin_ = 0;
        rightMargin_ = CarriageWidth;
        x_ = leftMargin_;
    }

    void EndPage() {
        if (page_.runs.empty()) ++blankPages_;
        pages_.push_back(std::move(page_));
        page_ = Page{};
        y_ = TopMargin;
    }

    void FormFeed() {
        EndPage();
        x_ = leftMargin_;
        oneLineDouble_ = false;
    }

    // Moves the paper on; past the last line of the sheet the next sheet begins.
    void LineFeed(int distance) {
        x_ = leftMargin_;
        oneLineDouble_ = false;
        Advance(distance);
    }

    void Advance(int distance) {
        y_ += distance;
        if (y_ + LineHeight > sheet_.height - BottomMargin) EndPage();
    }

    void Tab() {
        // Tab stops every eight characters of the pitch in use, from the left margin.
        int stop = 8 * Pitch();
        int next = leftMargin_ + ((x_ - leftMargin_) / stop + 1) * stop;
        if (next + Pitch() <= rightMargin_) x_ = next;
    }

    void Print(char c) {
        int pitch = Pitch();
        if (x_ + pitch > rightMargin_ && x_ > leftMargin_) {
            LineFeed(lineSpacing_);  // the line is full: it is printed and the paper moves on
            pitch = Pitch();
        }
        bool bold = emphasised_ || doubleStrike_;
        int x = carriageLeft_ + x_;
        if (!page_.runs.empty()) {
            Run& last = page_.runs.back();
            if (last.y == y_ && last.pitch == pitch && last.bold == bold &&
                last.x + static_cast<int>(last.text.size()) * pitch == x) {
                last.text += c;
                x_ += pitch;
                return;
            }
        }
        page_.runs.push_back(Run{x, y_, pitch, bold, std::string(1, c)});
        x_ += pitch;
    }

    // ESC and the command byte at i; returns the position after its parameters.
    size_t Escape(std::string_view s, size_t i) {
        if (i >= s.size()) return i;
        char command = s[i++];
        auto has = [&](size_t n) { return i + n <= s.size(); };
        auto param = [&](size_t k) { return static_cast<unsigned char>(s[i + k]); };
        auto skipUntilNul = [&]() {
            while (i < s.size() && s[i] != '\0') ++i;
            return i < s.size() ? i + 1 : i;
        };
        switch (command) {
            case '@': ResetForNewJob(); return i;
            case 0x0E: oneLineDouble_ = true; return i;
            case 0x0F: condensed_ = true; return i;
            case 'E': emphasised_ = true; return i;
            case 'F': emphasised_ = false; return i;
            case 'G': doubleStrike_ = true; return i;
            case 'H': doubleStrike_ = false; return i;
            case 'P': basePitch_ = Pica; return i;
            case 'M': basePitch_ = Elite; return i;
            case 'g': basePitch_ = Micron; return i;
            case '0': lineSpacing_ = 45; return i;   // 1/8 inch
            case '1': lineSpacing_ = 35; return i;   // 7/72 inch
            case '2': lineSpacing_ = 60; return i;   // 1/6 inch
            case 'W':
                if (!has(1)) return s.size();
                doubleWidth_ = (param(0) & 1) != 0;  // 0/1 or '0'/'1'
                return i + 1;
            case '!': {
                if (!has(1)) return s.size();
                unsigned char n = param(0);
                basePitch_ = (n & 0x01) != 0 ? Elite : Pica;
                condensed_ = (n & 0x04) != 0;
                emphasised_ = (n & 0x08) != 0;
                doubleStrike_ = (n & 0x10) != 0;
                doubleWidth_ = (n & 0x20) != 0;
                return i + 1;
            }
            case '3':  // n/180 inch
                if (!has(1)) return s.size();
                lineSpacing_ = 2 * param(0);
                return i + 1;
            case '+':  // n/360 inch
                if (!has(1)) return s.size();
                lineSpacing_ = param(0);
                return i + 1;
            case 'A':  // n/60 inch
                if (!has(1)) return s.size();
                lineSpacing_ = 6 * param(0);
                return i + 1;
            case 'J':  // one paper movement of n/180 inch, without carriage return
                if (!has(1)) return s.size();
                Advance(2 * param(0));
                return i + 1;
            case 'l':  // left margin in columns of the pitch in use
                if (!has(1)) return s.size();
                if (param(0) * Pitch() < rightMargin_) leftMargin_ = param(0) * Pitch();
                if (x_ < leftMargin_) x_ = leftMargin_;
                return i + 1;
            case 'Q':  // right margin: the column after the last one printed
                if (!has(1)) return s.size();
                if (param(0) * Pitch() > leftMargin_ && param(0) * Pitch() <= CarriageWidth)
                    rightMargin_ = param(0) * Pitch();
                return i + 1;
            case '$':  // absolute position in 1/60 inch from the left margin
                if (!has(2)) return s.size();
                if (int to = leftMargin_ + 6 * (param(0) + 256 * param(1)); to < rightMargin_) x_ = to;
                return i + 2;
            case 'C':  // page length: the sheet's own length is kept
                if (!has(1)) return s.size();
                return param(0) == 0 ? i + 2 : i + 1;
            case 'K': case 'L': case 'Y': case 'Z': {  // bit images: nL nH and the columns
                if (!has(2)) return s.size();
                return i + 2 + param(0) + 256 * static_cast<size_t>(param(1));
            }
            case '*': {  // bit image of mode m: 1, 3 or 6 bytes a column
                if (!has(3)) return s.size();
                unsigned char m = param(0);
                size_t perColumn = m < 32 ? 1 : m < 64 ? 3 : 6;
                return i + 3 + perColumn * (param(1) + 256 * static_cast<size_t>(param(2)));
            }
            case '^': {  // nine-pin graphics: two bytes a column
                if (!has(3)) return s.size();
                return i + 3 + 2 * (param(1) + 256 * static_cast<size_t>(param(2)));
            }
            case '(': {  // extended commands: ESC ( c nL nH and nL + 256 nH bytes
                if (!has(3)) return s.size();
                return i + 3 + param(1) + 256 * static_cast<size_t>(param(2));
            }
            case '.':  // raster graphics: ESC . c v h m nL nH and m rows of the picture
                if (!has(6)) return s.size();
                return SkipRaster(s, i + 6, param(0), param(3), param(4) + 256 * static_cast<size_t>(param(5)));
            case '&': {  // characters of its own: ESC & NUL first last, each a0 a1 a2 and 3 x a1 bytes
                if (!has(3)) return s.size();
                size_t at = i + 3;
                for (int c = param(1); c <= param(2) && at + 3 <= s.size(); ++c)
                    at += 3 + 3 * static_cast<size_t>(static_cast<unsigned char>(s[at + 1]));
                return at;
            }
            case 'D': case 'B':  // tab stops, ended by NUL
                return skipUntilNul();
            case '\\': case 'c': case 'e': case 'f':
                return i + 2;
            case ':':
                return i + 3;
            case '-': case 'x': case 'k': case 't': case 'R': case 'N': case 'U': case 'S': case 'p':
            case ' ': case 'a': case 'w': case 'r': case 'j': case 'I': case 'm': case 's': case 'i':
            case '/': case 'q': case '%': case 0x19:
                return i + 1;
            default:
                return i;  // a command without parameters that changes nothing on the sheet
        }
    }

    // The bytes of a raster picture of rows x dots from at: plain (mode 0) or
    // run-length coded (mode 1: a count below 128 is followed by count + 1
    // bytes, a count of 128 or more by one byte that stands 257 - count times).
    static size_t SkipRaster(std::string_view s, size_t at, int mode, size_t rows, size_t dots) {
        size_t bytes = rows * ((dots + 7) / 8);
        if (mode != 1) return at + bytes;
        size_t done = 0;
        while (done < bytes && at < s.size()) {
            unsigned char count = static_cast<unsigned char>(s[at]);
            if (count < 128) {
                at += 2 + count;
                done += count + 1u;
            } else {
                at += 2;
                done += 257u - count;
            }
        }
        return at;
    }

    // A job's reset: the current position becomes the top of a new form; a
    // page with something on it is finished first.
    void ResetForNewJob() {
        if (Touched()) EndPage();
        Reset();
    }
};

}  // namespace

Sheet SheetOf(Paper paper) {
    // A4 is 210 x 297 mm, US Letter 8.5 x 11 inches.
    if (paper == Paper::Letter) return {3060, 3960, 612.0, 792.0};
    return {2976, 4209, 210 / 25.4 * 72, 297 / 25.4 * 72};
}

std::vector<Page> LayOut(std::string_view stream, Paper paper, bool* tooManyBlankPages) {
    Printer printer(paper);
    size_t i = 0;
    while (i < stream.size() && !printer.TooManyBlankPages()) i = printer.Step(stream, i);
    if (tooManyBlankPages != nullptr) *tooManyBlankPages = printer.TooManyBlankPages();
    return printer.Finish();
}

}  // namespace render
