/*
 * Turns catalogue and host texts into output: code page 437 to UTF-8 through a 256-entry table,
 * any bytes into valid UTF-8 with control characters handed to a callback that keeps, masks or
 * replaces them, and fields into CSV or JSON form. RecordWriter builds on these functions. For CSV
 * and JSON each Row is encoded into buffer_ at once, and buffer_ goes to the stream in writes of
 * at least 64 KiB. The text format instead keeps up to 4096 rows in cells_ to measure column
 * widths before WriteTable pads them. Finish must end the output, since it closes the JSON array
 * and writes the last text block; the destructor calls it when the caller has not, dropping its
 * result.
 */
#include "cli/output.h"

#include <algorithm>
#include <array>
#include <iterator>
#include <cstring>

#include "platform/system.h"

namespace cli {

namespace {

// The UTF-8 form of each code page 437 byte, built once from the platform's converter.
struct Utf8Table {
    // bytes holds each byte's UTF-8 form and length its byte count, since the forms differ in
    // length.
    std::array<std::array<char, 4>, 256> bytes{};
    std::array<uint8_t, 256> length{};
    Utf8Table() {
        for (int b = 0; b < 256; ++b) {
            char c = static_cast<char>(b);
            std::string u = Cp437ToUtf8(std::string_view(&c, 1));
            length[b] = static_cast<uint8_t>(u.size());
            std::memcpy(bytes[b].data(), u.data(), u.size());
        }
    }
};

const Utf8Table& Table() {
    // Built on first use, once per program; C++ makes this initialisation thread-safe.
    static const Utf8Table table;
    return table;
}

// Buffered output goes to the stream once it reaches this many bytes (64 KiB).
constexpr size_t FlushBytes = 1 << 16;
// Rows kept per text block before they are measured and written.
constexpr size_t TextBlockRows = 4096;

}  // namespace

void AppendUtf8(std::string& out, std::string_view cp437) {
    const Utf8Table& t = Table();
    size_t plain = 0;   // start of the run of printable ASCII not yet appended
    for (size_t i = 0; i < cp437.size(); ++i) {
        unsigned char c = static_cast<unsigned char>(cp437[i]);
        // Printable ASCII (20h to 7Fh) is the same in UTF-8 and is copied in whole runs; control
        // bytes and bytes from 80h go through the table.
        if (c < 0x80 && c >= 0x20) continue;
        out.append(cp437.data() + plain, i - plain);
        out.append(t.bytes[c].data(), t.length[c]);
        plain = i + 1;
    }
    out.append(cp437.data() + plain, cp437.size() - plain);
}

namespace {

// The length of the well-formed UTF-8 sequence at the start of s, or 0 when
// its first byte begins none.
size_t SequenceLength(std::string_view s) {
    // Bytes past the end read as 0, which no continuation range holds, so a cut-off sequence such
    // as E2 82 at the end gives 0.
    auto at = [&](size_t i) { return i < s.size() ? static_cast<unsigned char>(s[i]) : 0u; };
    auto follows = [&](size_t i, unsigned lo = 0x80, unsigned hi = 0xBF) { return at(i) >= lo && at(i) <= hi; };
    unsigned c = at(0);
    if (c < 0x80) return 1;
    // C0 and C1 would start overlong two-byte forms, so the range starts at C2; F5 to FF fall
    // through to 0 as well.
    if (c >= 0xC2 && c <= 0xDF) return follows(1) ? 2 : 0;
    if (c >= 0xE0 && c <= 0xEF) {
        unsigned lo = c == 0xE0 ? 0xA0 : 0x80, hi = c == 0xED ? 0x9F : 0xBF;   // no overlong form, no surrogate
        return follows(1, lo, hi) && follows(2) ? 3 : 0;
    }
    if (c >= 0xF0 && c <= 0xF4) {
        unsigned lo = c == 0xF0 ? 0x90 : 0x80, hi = c == 0xF4 ? 0x8F : 0xBF;   // up to U+10FFFF
        return follows(1, lo, hi) && follows(2) && follows(3) ? 4 : 0;
    }
    return 0;
}

constexpr std::string_view Replacement = "\xEF\xBF\xBD";   // U+FFFD

// Appends bytes as valid UTF-8; control characters (C0, DEL, C1) go through
// control(out, sequence).
template <class Control>
void AppendChecked(std::string& out, std::string_view bytes, Control control) {
    size_t plain = 0;   // start of the run not yet appended
    for (size_t i = 0; i < bytes.size();) {
        unsigned char c = static_cast<unsigned char>(bytes[i]);
        if (c >= 0x20 && c < 0x7F) {
            ++i;
            continue;
        }
        size_t n = SequenceLength(bytes.substr(i));
        // C1 controls U+0080 to U+009F are the sequences C2 80 to C2 9F; n == 2 ensures bytes[i +
        // 1] exists before it is read.
        bool isControl = c < 0x20 || c == 0x7F || (c == 0xC2 && n == 2 && static_cast<unsigned char>(bytes[i + 1]) < 0xA0);
        if (n != 0 && !isControl) {
            i += n;
            continue;
        }
        out.append(bytes.data() + plain, i - plain);
        // Each byte that starts no sequence is replaced on its own, so FF FE becomes two U+FFFD
        // and scanning resumes at the next byte.
        if (n == 0) {
            out += Replacement;
            n = 1;
        } else {
            control(out, bytes.substr(i, n));
        }
        i += n;
        plain = i;
    }
    out.append(bytes.data() + plain, bytes.size() - plain);
}

// The text as valid UTF-8: itself when it holds only ASCII (the common case,
// without a copy), else converted into scratch.
std::string_view ValidView(std::string_view text, std::string& scratch) {
    // Only a byte from 80h needs checking; pure ASCII, controls included, is already valid UTF-8.
    // The returned view may point into scratch, so it holds only until scratch is next used.
    for (char c : text)
        if (static_cast<unsigned char>(c) >= 0x80) {
            scratch.clear();
            AppendValidUtf8(scratch, text);
            return scratch;
        }
    return text;
}

}  // namespace

void AppendValidUtf8(std::string& out, std::string_view bytes) {
    // Control characters are kept as they are, so only malformed bytes change.
    AppendChecked(out, bytes, [](std::string& o, std::string_view sequence) { o += sequence; });
}

void AppendShownText(std::string& out, std::string_view bytes) {
    AppendChecked(out, bytes, [](std::string& o, std::string_view) { o += '?'; });
}

std::string SafeFileName(std::string_view utf8Path) {
    // rfind gives npos when there is no backslash and npos + 1 wraps to 0, so the whole text is
    // the base; for GAMES\RUN.EXE the base is RUN.EXE.
    std::string_view base = utf8Path.substr(utf8Path.rfind('\\') + 1);
    std::string name;
    AppendChecked(name, base, [](std::string& o, std::string_view) { o += '_'; });
    // Malformed bytes came out as U+FFFD and become '_' here, as does a U+FFFD that was in the
    // name.
    for (size_t at = 0; (at = name.find(Replacement, at)) != std::string::npos;) name.replace(at, Replacement.size(), "_");
    for (char& c : name)
        if (c == '/' || c == '\\') c = '_';
    // A path ending in a backslash leaves an empty base, which also becomes _.
    if (name.empty() || name == "." || name == "..") name = "_";
    return name;
}

void AppendCsvField(std::string& out, std::string_view field) {
    // One per thread, so concurrent writers do not share it; f may point into it.
    thread_local std::string scratch;
    std::string_view f = ValidView(field, scratch);
    // A spreadsheet takes these as the start of a formula.
    bool formula = !f.empty() && (f.front() == '=' || f.front() == '+' || f.front() == '-' || f.front() == '@' ||
                                  f.front() == '\t' || f.front() == '\r') && f != "-";
    bool quote = formula || (!f.empty() && (f.front() == ' ' || f.back() == ' '));
    for (char c : f)
        if (c == ',' || c == '"' || c == '\n' || c == '\r') {
            quote = true;
            break;
        }
    if (!quote) {
        out += f;
        return;
    }
    out += '"';
    // The field =1+2 comes out as a double quote, an apostrophe, =1+2 and a double quote; a value
    // such as -5 is handled the same way.
    if (formula) out += '\'';
    for (char c : f) {
        // Quotes inside are doubled, so a"b is written as "a""b".
        if (c == '"') out += '"';
        out += c;
    }
    out += '"';
}

void AppendJsonString(std::string& out, std::string_view text) {
    static const char Hex[] = "0123456789abcdef";
    thread_local std::string scratch;
    // Malformed bytes become U+FFFD first, so the literal is always valid UTF-8.
    std::string_view valid = ValidView(text, scratch);
    out += '"';
    for (char ch : valid) {
        unsigned char c = static_cast<unsigned char>(ch);
        switch (c) {
            case '"': out += "\\\""; break;
            case '\\': out += "\\\\"; break;
            case '\n': out += "\\n"; break;
            case '\r': out += "\\r"; break;
            case '\t': out += "\\t"; break;
            default:
                if (c < 0x20) {
                    out += "\\u00";
                    out += Hex[c >> 4];
                    out += Hex[c & 15];
                } else {
                    out += ch;
                }
        }
    }
    out += '"';
}

size_t DisplayWidth(std::string_view utf8) {
    size_t n = 0;
    // Counts every byte that is not a continuation byte (10xxxxxx), one per code point: é (C3 A9)
    // counts 1.
    for (char c : utf8)
        if ((static_cast<unsigned char>(c) & 0xC0) != 0x80) ++n;
    return n;
}

RecordWriter::RecordWriter(Format format, std::vector<Column> columns, std::FILE* out)
    : format_(format), columns_(std::move(columns)), out_(out) {
    // CSV starts with the header line of column names; JSON opens the array; text writes its
    // header only with the first block.
    if (format_ == Format::Csv) {
        for (size_t i = 0; i < columns_.size(); ++i) {
            if (i) buffer_ += ',';
            buffer_ += columns_[i].name;
        }
        buffer_ += '\n';
    } else if (format_ == Format::Json) {
        buffer_ += '[';
    }
}

RecordWriter::~RecordWriter() {
    if (!finished_) Finish();
}

void RecordWriter::Row(const std::vector<std::string>& values) {
    // Up to 16 values use a stack array and more use a vector, so the common case allocates
    // nothing.
    std::string_view views[16];
    std::vector<std::string_view> more;
    std::string_view* at = views;
    if (values.size() > std::size(views)) {
        more.resize(values.size());
        at = more.data();
    }
    for (size_t i = 0; i < values.size(); ++i) at[i] = values[i];
    Row(at, values.size());
}

void RecordWriter::Row(const std::string_view* values, size_t count) {
    ++rows_;
    // Missing values at the end read as empty; values beyond the column count are ignored.
    auto value = [&](size_t i) { return i < count ? values[i] : std::string_view(); };
    switch (format_) {
        case Format::Text:
            for (size_t i = 0; i < columns_.size(); ++i) {
                // Text is for reading: no name sends a control character to the terminal.
                AppendShownText(cells_, value(i));
                // cellEnds_ records each value's end offset in cells_, row after row, column after
                // column.
                cellEnds_.push_back(cells_.size());
            }
            // A long listing goes out in blocks, aligned to the widths of the first block, so
            // that memory stays small; a later value wider than its column shifts only its line.
            if (cellEnds_.size() >= TextBlockRows * columns_.size()) WriteTable();
            // Text rows collect in cells_, not buffer_, so Flush is not needed here.
            return;
        case Format::Csv:
            for (size_t i = 0; i < columns_.size(); ++i) {
                if (i) buffer_ += ',';
                AppendCsvField(buffer_, value(i));
            }
            buffer_ += '\n';
            break;
        case Format::Json:
            // rows_ is already counted, so rows_ == 1 marks the first row, which opens without a
            // comma.
            buffer_ += rows_ == 1 ? "\n  {" : ",\n  {";
            for (size_t i = 0; i < columns_.size(); ++i) {
                std::string_view v = value(i);
                if (i) buffer_ += ", ";
                AppendJsonString(buffer_, columns_[i].name);
                buffer_ += ": ";
                // An empty value in a number or nullable column becomes null; a non-empty number
                // value is written without quotes or checks.
                if (v.empty() && (columns_[i].number || columns_[i].nullable))
                    buffer_ += "null";
                else if (columns_[i].number)
                    buffer_ += v;
                else
                    AppendJsonString(buffer_, v);
            }
            buffer_ += '}';
            break;
    }
    Flush(false);
}

void RecordWriter::Flush(bool force) {
    // Without force, writes wait until 64 KiB have built up; a failed write is remembered in
    // failed_ and the buffer is dropped anyway.
    if (buffer_.empty() || (!force && buffer_.size() < FlushBytes)) return;
    if (std::fwrite(buffer_.data(), 1, buffer_.size(), out_) != buffer_.size()) failed_ = true;
    buffer_.clear();
}

void RecordWriter::WriteTable() {
    const size_t columns = columns_.size();
    auto cell = [&](size_t k) {
        // Value k spans from the end of value k - 1 to its own end; value 0 starts at 0.
        size_t start = k == 0 ? 0 : cellEnds_[k - 1];
        return std::string_view(cells_).substr(start, cellEnds_[k] - start);
    };
    // Widths come only from the first block and the header is written only then; later blocks
    // reuse width_.
    if (width_.empty()) {
        // Every column as wide as its widest value or name; two blanks between
        // columns; the last column not padded, so lines carry no trailing blanks.
        width_.resize(columns);
        for (size_t i = 0; i < columns; ++i) width_[i] = DisplayWidth(columns_[i].name);
        for (size_t k = 0; k < cellEnds_.size(); ++k)
            width_[k % columns] = std::max(width_[k % columns], DisplayWidth(cell(k)));
        TextLine([&](size_t i) { return std::string_view(columns_[i].name); });
    }
    for (size_t row = 0; row < cellEnds_.size(); row += columns)
        TextLine([&](size_t i) { return cell(row + i); });
    cells_.clear();
    cellEnds_.clear();
}

template <class ValueOf>
void RecordWriter::TextLine(ValueOf valueOf) {
    size_t start = buffer_.size();
    for (size_t i = 0; i < columns_.size(); ++i) {
        std::string_view v = valueOf(i);
        if (i) buffer_.append(2, ' ');
        // Numbers stand to the right of their column, texts to the left.
        size_t w = DisplayWidth(v);
        // A value wider than its column gets no padding and pushes the rest of its line to the
        // right.
        size_t pad = width_[i] > w ? width_[i] - w : 0;
        if (columns_[i].number) buffer_.append(pad, ' ');
        buffer_ += v;
        if (!columns_[i].number && i + 1 < columns_.size()) buffer_.append(pad, ' ');
    }
    size_t end = buffer_.size();
    while (end > start && buffer_[end - 1] == ' ') --end;
    buffer_.resize(end);
    buffer_ += '\n';
    Flush(false);
}

bool RecordWriter::Finish() {
    // A second call does nothing more and returns the same result.
    if (finished_) return !failed_;
    finished_ = true;
    // With no rows the text format writes nothing, not even the header; an empty JSON result is
    // [].
    if (format_ == Format::Text && rows_ > 0) {
        WriteTable();
    } else if (format_ == Format::Json) {
        buffer_ += rows_ ? "\n]\n" : "]\n";
    }
    Flush(true);
    // fflush reports errors that stdio had still held back in its own buffer.
    if (std::fflush(out_) != 0) failed_ = true;
    return !failed_;
}

}  // namespace cli
