#include "render/escp.h"

#include <algorithm>
#include <cstddef>
#include <cstdint>
#include <iterator>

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
    // carriage: the carriage's width; one wider than the 8 inch one is laid
    // out from the same left edge and condensed to fit it afterwards.
    Printer(Paper paper, int carriage)
        : sheet_(SheetOf(paper)), carriageLeft_((sheet_.width - CarriageWidth) / 2), carriage_(carriage) {
        Reset();
        y_ = TopMargin;
    }

    bool TooManyBlankPages() const { return blankPages_ > MaxBlankPages; }
    // Whether a line was longer than the carriage and went on on the next one.
    bool Wrapped() const { return wrapped_; }
    // The right end of the longest line, from the carriage's left end.
    int Widest() const { return widest_; }

    std::vector<Page> Finish() {
        if (Touched() || pages_.empty()) EndPage();
        return std::move(pages_);
    }

    // Condenses what was laid out on a carriage wider than the 8 inch one
    // onto that one, from its left end.
    std::vector<Page> FinishCondensed() {
        std::vector<Page> pages = Finish();
        for (Page& page : pages)
            for (Run& r : page.runs) {
                r.x = carriageLeft_ + static_cast<int>(static_cast<int64_t>(r.x - carriageLeft_) * CarriageWidth / carriage_);
                r.pitch = std::max(1, static_cast<int>(static_cast<int64_t>(r.pitch) * CarriageWidth / carriage_));
            }
        return pages;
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
    int carriage_;
    bool wrapped_ = false;
    int widest_ = 0;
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
    // Keeping a block together: lines of print after at least two empty ones
    // (a label of a label run) start a block; a block that a sheet's end would
    // cut goes whole to the next sheet when it is at most a quarter sheet.
    bool lineHasPrint_ = false;
    int emptyFeeds_ = 2;
    size_t blockRun_ = 0;   // its first run in page_.runs
    int blockY_ = TopMargin;
    // A form (up to a form feed or a job's reset) that ran over its sheet by
    // at most a quarter sheet is squeezed onto that one sheet (a listing's
    // page a few lines longer than a sheet): the form's first sheet in pages_,
    // whether it ended at the sheet's end and where the next line would have gone.
    size_t formFirstPage_ = 0;
    bool formOverflowed_ = false;
    bool atBreak_ = false;   // a sheet has just ended at its end
    int overflowY_ = 0;

    int Usable() const { return sheet_.height - BottomMargin - TopMargin; }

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
        rightMargin_ = carriage_;
        x_ = leftMargin_;
    }

    void EndPage() {
        if (page_.runs.empty()) ++blankPages_;
        pages_.push_back(std::move(page_));
        page_ = Page{};
        y_ = TopMargin;
        blockRun_ = 0;
        blockY_ = TopMargin;
        emptyFeeds_ = 2;
        lineHasPrint_ = false;
    }

    // The end of a form: a form feed, a job's reset, the stream's end. Right
    // after a sheet's end, with nothing on the new sheet yet, the form ended
    // there: the form feed makes no blank sheet.
    void EndForm() {
        if (!(atBreak_ && !Touched())) EndPage();
        SqueezeForm();
        formFirstPage_ = pages_.size();
        formOverflowed_ = false;
    }

    // A form of two sheets, the first ended at its end and the second with
    // at most a quarter sheet of print, becomes one sheet: the second's lines
    // go on where the first's would have, and all lines move closer together.
    void SqueezeForm() {
        if (!formOverflowed_ || pages_.size() != formFirstPage_ + 2) return;
        Page& first = pages_[formFirstPage_];
        Page& second = pages_.back();
        if (first.runs.empty() || second.runs.empty()) return;
        int secondHeight = 0;
        for (const Run& r : second.runs) secondHeight = std::max(secondHeight, r.y + LineHeight - TopMargin);
        if (secondHeight > Usable() / 4) return;
        for (Run& r : second.runs) {
            r.y += overflowY_ - TopMargin;
            first.runs.push_back(std::move(r));
        }
        pages_.pop_back();
        int height = 0;
        for (const Run& r : first.runs) height = std::max(height, r.y + LineHeight - TopMargin);
        if (height <= Usable()) return;
        for (Run& r : first.runs)
            r.y = TopMargin + static_cast<int>(static_cast<int64_t>(r.y - TopMargin) * Usable() / height);
    }

    void FormFeed() {
        EndForm();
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
        atBreak_ = false;
        emptyFeeds_ = lineHasPrint_ ? 0 : emptyFeeds_ + 1;
        lineHasPrint_ = false;
        y_ += distance;
        if (y_ + LineHeight > sheet_.height - BottomMargin) BreakSheet();
    }

    // The sheet is full: the next begins, with the block it would cut when
    // that block is small (see blockRun_).
    void BreakSheet() {
        bool keepTogether = blockRun_ > 0 && blockRun_ < page_.runs.size() && y_ - blockY_ <= Usable() / 4;
        // Only a form cut at its first sheet's end, not one whose block moved on, is squeezed.
        if (pages_.size() == formFirstPage_ && !keepTogether) {
            formOverflowed_ = true;
            overflowY_ = y_;
        }
        if (!keepTogether) {
            EndPage();
            atBreak_ = true;
            return;
        }
        std::vector<Run> block(std::make_move_iterator(page_.runs.begin() + static_cast<ptrdiff_t>(blockRun_)),
                               std::make_move_iterator(page_.runs.end()));
        page_.runs.resize(blockRun_);
        int next = TopMargin + (y_ - blockY_);
        int shift = blockY_ - TopMargin;
        EndPage();
        for (Run& r : block) r.y -= shift;
        page_.runs = std::move(block);
        y_ = next;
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
            wrapped_ = true;
            LineFeed(lineSpacing_);  // the line is full: it is printed and the paper moves on
            pitch = Pitch();
        }
        atBreak_ = false;
        if (!lineHasPrint_) {
            if (emptyFeeds_ >= 2) {
                blockRun_ = page_.runs.size();
                blockY_ = y_;
            }
            lineHasPrint_ = true;
        }
        widest_ = std::max(widest_, x_ + pitch);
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
                if (param(0) * Pitch() > leftMargin_ && param(0) * Pitch() <= carriage_)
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
        if (Touched()) EndForm();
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
    auto run = [&](Printer& printer) {
        size_t i = 0;
        while (i < stream.size() && !printer.TooManyBlankPages()) i = printer.Step(stream, i);
        if (tooManyBlankPages != nullptr) *tooManyBlankPages = printer.TooManyBlankPages();
    };
    Printer printer(paper, CarriageWidth);
    run(printer);
    if (!printer.Wrapped() || printer.TooManyBlankPages()) return printer.Finish();
    // A line longer than the carriage: on paper it would go on on the next
    // line. Here the stream is laid out on a carriage as wide as its longest
    // line (up to MaxCarriage) and condensed onto the sheet, so that nothing wraps.
    Printer measure(paper, MaxCarriage);
    run(measure);
    Printer wide(paper, std::min(MaxCarriage, std::max(CarriageWidth, measure.Widest())));
    run(wide);
    return wide.FinishCondensed();
}

}  // namespace render
