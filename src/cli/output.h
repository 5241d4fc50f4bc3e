// Printing records from the commands: aligned columns for a terminal, CSV
// with a header line, or one JSON array of objects. Texts arrive in UTF-8;
// Utf8Of converts the catalogue's code page 437 texts on the way.
#pragma once
#include <cstdio>
#include <string>
#include <string_view>
#include <vector>

namespace cli {

enum class Format { Text, Csv, Json };

// A column: its name (the header and the JSON key), whether its values are
// whole numbers (JSON numbers), and whether an empty value means unknown
// (JSON null; numbers always).
struct Column {
    std::string_view name;
    bool number = false;
    bool nullable = false;
};

// Appends the code page 437 text to out as UTF-8 (table-driven: the commands
// convert every text of large catalogues).
void AppendUtf8(std::string& out, std::string_view cp437);
inline std::string Utf8Of(std::string_view cp437) {
    std::string out;
    AppendUtf8(out, cp437);
    return out;
}

// Appends the bytes as valid UTF-8: a byte that does not belong to a
// well-formed sequence becomes U+FFFD (a host path may hold any bytes).
void AppendValidUtf8(std::string& out, std::string_view bytes);
// Appends the bytes for reading on a terminal: valid UTF-8, and every control
// character (below 20h, 7Fh, and U+0080 to U+009F, which holds the 8-bit
// escape) shown as '?', so that no name can send an escape sequence.
void AppendShownText(std::string& out, std::string_view bytes);
inline std::string ShownText(std::string_view bytes) {
    std::string out;
    AppendShownText(out, bytes);
    return out;
}

// The name a file from a diskette gets on the host: the last part of its path
// (after the diskette's backslash), with '/', a backslash, control characters and bytes
// that are no UTF-8 turned into '_'; a name that is then empty, "." or ".."
// becomes "_". The result never leaves the folder it is created in.
std::string SafeFileName(std::string_view utf8Path);

// Appends a CSV field, valid UTF-8: quoted (with doubled quotes) when it holds
// a comma, a quote, a line break or starts or ends with a blank. A field that
// a spreadsheet would take as a formula (starting with '=', '+', '-', '@', a
// tab or a CR; "-" alone is text already) gets a leading ' inside quotes, so
// that it shows as the text it is.
void AppendCsvField(std::string& out, std::string_view field);
// Appends a JSON string literal, valid UTF-8 (see AppendValidUtf8).
void AppendJsonString(std::string& out, std::string_view utf8);

// Writes rows to a stream in one of the formats. Text keeps a block of rows to
// measure the columns; CSV and JSON go out as they come, in large writes.
class RecordWriter {
public:
    RecordWriter(Format format, std::vector<Column> columns, std::FILE* out);
    ~RecordWriter();
    RecordWriter(const RecordWriter&) = delete;
    RecordWriter& operator=(const RecordWriter&) = delete;

    // One row: a value per column, UTF-8 (missing values at the end are empty).
    void Row(const std::vector<std::string>& values);
    void Row(const std::string_view* values, size_t count);
    // Ends the output (the aligned table or the JSON array); false when writing failed.
    bool Finish();
    size_t Rows() const { return rows_; }

private:
    void Flush(bool force);
    void WriteTable();
    template <class ValueOf>
    void TextLine(ValueOf valueOf);

    Format format_;
    std::vector<Column> columns_;
    std::FILE* out_;
    std::string buffer_;
    // Text format: the rows kept for measuring, their values one after the
    // other in cells_, where cellEnds_ marks each value's end (a value per column).
    std::string cells_;
    std::vector<size_t> cellEnds_;
    std::vector<size_t> width_;                     // text format: the column widths, once measured
    size_t rows_ = 0;
    bool failed_ = false;
    bool finished_ = false;
};

// The number of characters of a UTF-8 text (for aligning columns).
size_t DisplayWidth(std::string_view utf8);

}  // namespace cli
