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
    static const Utf8Table table;
    return table;
}

constexpr size_t FlushBytes = 1 << 16;
constexpr size_t TextBlockRows = 4096;

}  // namespace

void AppendUtf8(std::string& out, std::string_view cp437) {
    const Utf8Table& t = Table();
    size_t plain = 0;   // start of the run of printable ASCII not yet appended
    for (size_t i = 0; i < cp437.size(); ++i) {
        unsigned char c = static_cast<unsigned char>(cp437[i]);
        if (c < 0x80 && c >= 0x20) continue;
        out.append(cp437.data() + plain, i - plain);
        out.append(t.bytes[c].data(), t.length[c]);
        plain = i + 1;
    }
    out.append(cp437.data() + plain, cp437.size() - plain);
}

void AppendCsvField(std::string& out, std::string_view field) {
    bool quote = !field.empty() && (field.front() == ' ' || field.back() == ' ');
    for (char c : field)
        if (c == ',' || c == '"' || c == '\n' || c == '\r') {
            quote = true;
            break;
        }
    if (!quote) {
        out += field;
        return;
    }
    out += '"';
    for (char c : field) {
        if (c == '"') out += '"';
        out += c;
    }
    out += '"';
}

void AppendJsonString(std::string& out, std::string_view utf8) {
    static const char Hex[] = "0123456789abcdef";
    out += '"';
    for (char ch : utf8) {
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
    for (char c : utf8)
        if ((static_cast<unsigned char>(c) & 0xC0) != 0x80) ++n;
    return n;
}

RecordWriter::RecordWriter(Format format, std::vector<Column> columns, std::FILE* out)
    : format_(format), columns_(std::move(columns)), out_(out) {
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
    auto value = [&](size_t i) { return i < count ? values[i] : std::string_view(); };
    switch (format_) {
        case Format::Text:
            for (size_t i = 0; i < columns_.size(); ++i) {
                cells_ += value(i);
                cellEnds_.push_back(cells_.size());
            }
            // A long listing goes out in blocks, aligned to the widths of the first block, so
            // that memory stays small; a later value wider than its column shifts only its line.
            if (cellEnds_.size() >= TextBlockRows * columns_.size()) WriteTable();
            return;
        case Format::Csv:
            for (size_t i = 0; i < columns_.size(); ++i) {
                if (i) buffer_ += ',';
                AppendCsvField(buffer_, value(i));
            }
            buffer_ += '\n';
            break;
        case Format::Json:
            buffer_ += rows_ == 1 ? "\n  {" : ",\n  {";
            for (size_t i = 0; i < columns_.size(); ++i) {
                std::string_view v = value(i);
                if (i) buffer_ += ", ";
                AppendJsonString(buffer_, columns_[i].name);
                buffer_ += ": ";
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
    if (buffer_.empty() || (!force && buffer_.size() < FlushBytes)) return;
    if (std::fwrite(buffer_.data(), 1, buffer_.size(), out_) != buffer_.size()) failed_ = true;
    buffer_.clear();
}

void RecordWriter::WriteTable() {
    const size_t columns = columns_.size();
    auto cell = [&](size_t k) {
        size_t start = k == 0 ? 0 : cellEnds_[k - 1];
        return std::string_view(cells_).substr(start, cellEnds_[k] - start);
    };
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
    if (finished_) return !failed_;
    finished_ = true;
    if (format_ == Format::Text && rows_ > 0) {
        WriteTable();
    } else if (format_ == Format::Json) {
        buffer_ += rows_ ? "\n]\n" : "]\n";
    }
    Flush(true);
    if (std::fflush(out_) != 0) failed_ = true;
    return !failed_;
}

}  // namespace cli
