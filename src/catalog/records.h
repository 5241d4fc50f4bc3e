// The catalogue's records and files.
//
// Every record is a packed sequence of ShortString fields: one length byte and
// N bytes of code page 437 text. Readers look only at the first `length`
// bytes (anything may stand behind them); writers put zeros there.
#pragma once
#include <cstddef>
#include <cstdint>
#include <cstring>
#include <string>
#include <string_view>

// Text of capacity N: a length byte (0..N) and N bytes of code page 437.
// Assigning a longer text cuts it to N; comparison is byte for byte over the
// text only, case-sensitive and untrimmed.
template <size_t N>
struct ShortString {
    static_assert(N >= 1 && N <= 255, "a ShortString holds 1 to 255 characters");
    static constexpr size_t Capacity = N;

    uint8_t len = 0;
    char text[N] = {};

    ShortString() = default;
    // A copy takes the text only: the bytes behind it become zeros, so a
    // record built from texts read out of a file never carries that file's
    // leftovers into another file.
    ShortString(const ShortString& other) { Assign(other.View()); }
    ShortString& operator=(const ShortString& other) { Assign(other.View()); return *this; }
    ShortString(std::string_view s) { Assign(s); }
    ShortString(const char* s) { Assign(s); }
    ShortString(const std::string& s) { Assign(s); }
    template <size_t M>
    ShortString(const ShortString<M>& other) { Assign(other.View()); }

    ShortString& operator=(std::string_view s) { Assign(s); return *this; }
    ShortString& operator=(const char* s) { Assign(s); return *this; }
    ShortString& operator=(const std::string& s) { Assign(s); return *this; }
    template <size_t M>
    ShortString& operator=(const ShortString<M>& other) { Assign(other.View()); return *this; }

    // Appends as much of s as fits.
    ShortString& operator+=(std::string_view s) {
        size_t n = Length();
        size_t add = s.size() < N - n ? s.size() : N - n;
        std::memcpy(text + n, s.data(), add);
        len = static_cast<uint8_t>(n + add);
        return *this;
    }

    // The text; a length byte above N (a damaged record) reads as N.
    size_t Length() const { return len <= N ? len : N; }
    std::string_view View() const { return std::string_view(text, Length()); }
    std::string Str() const { return std::string(View()); }
    operator std::string_view() const { return View(); }
    bool Empty() const { return Length() == 0; }

    // Sets the bytes behind the text to zero (before a record read from a file is written back).
    void ZeroTail() {
        size_t n = Length();
        len = static_cast<uint8_t>(n);
        std::memset(text + n, 0, N - n);
    }

private:
    void Assign(std::string_view s) {
        size_t n = s.size() < N ? s.size() : N;
        // s may point into this very text (self-assignment of a view).
        std::memmove(text, s.data(), n);
        std::memset(text + n, 0, N - n);
        len = static_cast<uint8_t>(n);
    }
};

template <size_t N, size_t M>
bool operator==(const ShortString<N>& a, const ShortString<M>& b) { return a.View() == b.View(); }
template <size_t N>
bool operator==(const ShortString<N>& a, std::string_view b) { return a.View() == b; }
template <size_t N>
bool operator==(const ShortString<N>& a, const char* b) { return a.View() == std::string_view(b); }

// Fills a record (or a field) from the bytes it has in a file.
template <class Record>
void RecordFromBytes(Record& record, const void* bytes) {
    std::memcpy(static_cast<void*>(&record), bytes, sizeof record);
}

#pragma pack(push, 1)

// One catalogued diskette (ARCHDSK.DAT).
struct DiskRecord {
    ShortString<4> Box;
    ShortString<4> NumberInBox;
    ShortString<20> ProgramName;
    ShortString<4> Version;
    ShortString<6> DiskOfSet;
    ShortString<6> Reserved;
    ShortString<4> Format;
    ShortString<45> Remark1;
    ShortString<45> Remark2;
    ShortString<30> Category;
    ShortString<30> Status;
    ShortString<12> Label;

    void ZeroTails() {
        Box.ZeroTail(); NumberInBox.ZeroTail(); ProgramName.ZeroTail(); Version.ZeroTail();
        DiskOfSet.ZeroTail(); Reserved.ZeroTail(); Format.ZeroTail(); Remark1.ZeroTail();
        Remark2.ZeroTail(); Category.ZeroTail(); Status.ZeroTail(); Label.ZeroTail();
    }
};

// One directory entry of a catalogued diskette (inh.dat).
struct ContentRecord {
    ShortString<4> Box;
    ShortString<4> NumberInBox;
    ShortString<12> FileName;

    void ZeroTails() { Box.ZeroTail(); NumberInBox.ZeroTail(); FileName.ZeroTail(); }
};

// One directory entry of the diskette being read in, with that diskette's data (archdsk.tmp).
struct StagingRecord {
    DiskRecord Disk;
    ShortString<12> FileName;

    void ZeroTails() { Disk.ZeroTails(); FileName.ZeroTail(); }
};

// The sender's address printed on labels and listings (DISK.CFG, one record).
struct AddressRecord {
    ShortString<45> Address;

    void ZeroTails() { Address.ZeroTail(); }
};

#pragma pack(pop)

constexpr uint32_t DiskRecordSize = 222;
constexpr uint32_t ContentRecordSize = 23;
// The most diskette records a catalogue may hold (ARCHDSK.DAT of about 930 MB):
// a larger file is no catalogue of this program, and is never read whole.
constexpr uint64_t MaxDiskRecords = uint64_t(1) << 22;
constexpr uint32_t StagingRecordSize = 235;
constexpr uint32_t AddressRecordSize = 46;

// The catalogue files, by their bare names inside the data directory.
constexpr const char* DiskFileName = "ARCHDSK.DAT";
constexpr const char* ContentFileName = "inh.dat";
constexpr const char* StagingFileName = "archdsk.tmp";
constexpr const char* AddressFileName = "DISK.CFG";

static_assert(sizeof(DiskRecord) == DiskRecordSize);
static_assert(offsetof(DiskRecord, Box) == 0);
static_assert(offsetof(DiskRecord, NumberInBox) == 5);
static_assert(offsetof(DiskRecord, ProgramName) == 10);
static_assert(offsetof(DiskRecord, Version) == 31);
static_assert(offsetof(DiskRecord, DiskOfSet) == 36);
static_assert(offsetof(DiskRecord, Reserved) == 43);
static_assert(offsetof(DiskRecord, Format) == 50);
static_assert(offsetof(DiskRecord, Remark1) == 55);
static_assert(offsetof(DiskRecord, Remark2) == 101);
static_assert(offsetof(DiskRecord, Category) == 147);
static_assert(offsetof(DiskRecord, Status) == 178);
static_assert(offsetof(DiskRecord, Label) == 209);

static_assert(sizeof(ContentRecord) == ContentRecordSize);
static_assert(offsetof(ContentRecord, Box) == 0);
static_assert(offsetof(ContentRecord, NumberInBox) == 5);
static_assert(offsetof(ContentRecord, FileName) == 10);

static_assert(sizeof(StagingRecord) == StagingRecordSize);
static_assert(offsetof(StagingRecord, Disk) == 0);
static_assert(offsetof(StagingRecord, FileName) == 222);

static_assert(sizeof(AddressRecord) == AddressRecordSize);
static_assert(offsetof(AddressRecord, Address) == 0);
