// Helpers of the whole-image file systems (see image.h).
#include "media/fs/image.h"

#include <algorithm>
#include <cstring>

#include "media/folder.h"
#include "platform/doscodes.h"
#include "platform/hostsource.h"
#include "platform/system.h"

namespace media::fs {

int ReadSource(const Sectors& source, uint64_t offset, uint8_t* buf, size_t len) {
    if (source.bytes) {
        const std::vector<uint8_t>& b = *source.bytes;
        // Testing offset > size first and then comparing the remainder avoids overflowing offset +
        // len: with 1000 bytes, offset 990 and len 20 leave 10 < 20, so the read gives 154.
        if (offset > b.size() || b.size() - offset < len) return DosError::DataError;
        std::memcpy(buf, b.data() + offset, len);
        return 0;
    }
    size_t got = 0;
    // `got` is not looked at here; the descriptor read's own result is returned.
    return ReadDescriptorAt(source.fd, offset, buf, len, got);
}

bool SourceSizeIs(const Sectors& source, uint64_t size) {
    if (source.bytes) return source.bytes->size() == size;
    // Exactly `size` bytes means the last byte at size - 1 can be read and the byte at `size`
    // gives nothing; for 819200 bytes those are offsets 819199 and 819200. Size 0 is never
    // confirmed this way.
    if (size == 0) return false;
    uint8_t byte;
    size_t got = 0;
    if (ReadDescriptorAt(source.fd, size - 1, &byte, 1, got) != 0 || got != 1) return false;
    got = 0;
    // The result of this read is ignored; only the count of bytes got decides.
    ReadDescriptorAt(source.fd, size, &byte, 1, got);
    return got == 0;
}

int WholeImage(const Sectors& source, uint64_t size, std::shared_ptr<const std::vector<uint8_t>>& out) {
    if (source.bytes && source.bytes->size() >= size) {
        // Bytes already in memory are shared even when there are more than `size` of them; callers
        // use only the first `size`.
        out = source.bytes;
        return 0;
    }
    auto bytes = std::make_shared<std::vector<uint8_t>>(size);
    if (int err = ReadSource(source, 0, bytes->data(), size)) return err;
    out = std::move(bytes);
    return 0;
}

void ToDosDateTime(int year, unsigned month, unsigned day, unsigned hour, unsigned minute, unsigned second,
                   uint16_t& date, uint16_t& time) {
    // Both values are cleared first, so a time out of range leaves date and time at 0.
    date = time = 0;
    if (year < 1980 || year > 2107 || month < 1 || month > 12 || day < 1 || day > 31 || hour > 23 ||
        minute > 59 || second > 59)
        return;
    // The year since 1980 sits above bit 9, the month at bits 5 to 8 and the day below them;
    // 1990-03-15 gives (10<<9)|(3<<5)|15 = 5231. Seconds are stored halved, so 13:45:31 gives
    // (13<<11)|(45<<5)|15 = 28079.
    date = static_cast<uint16_t>(((year - 1980) << 9) | (month << 5) | day);
    time = static_cast<uint16_t>((hour << 11) | (minute << 5) | (second / 2));
}

std::vector<std::string> ShortNames(const std::vector<std::string>& names) { return FolderShortNames(names); }

std::string LabelOf(const std::string& name) {
    std::string label = Utf8ToCp437(name);
    // The label is cut to 11 characters before trailing blanks are trimmed, so blanks exposed by
    // the cut are dropped too.
    if (label.size() > 11) label.resize(11);
    while (!label.empty() && label.back() == ' ') label.pop_back();
    for (char& c : label)
        if (static_cast<unsigned char>(c) < 0x20 || c == '\\') c = '_';
    return label;
}

void AppendUtf8(std::string& out, uint32_t cp) {
    // The UTF-8 length follows the code point range: below 0x80 takes 1 byte, below 0x800 takes 2,
    // below 0x10000 takes 3, and above that 4.
    if (cp < 0x80) {
        out += static_cast<char>(cp);
    } else if (cp < 0x800) {
        out += static_cast<char>(0xC0 | (cp >> 6));
        out += static_cast<char>(0x80 | (cp & 0x3F));
    } else if (cp < 0x10000) {
        out += static_cast<char>(0xE0 | (cp >> 12));
        out += static_cast<char>(0x80 | ((cp >> 6) & 0x3F));
        out += static_cast<char>(0x80 | (cp & 0x3F));
    } else {
        out += static_cast<char>(0xF0 | (cp >> 18));
        out += static_cast<char>(0x80 | ((cp >> 12) & 0x3F));
        out += static_cast<char>(0x80 | ((cp >> 6) & 0x3F));
        out += static_cast<char>(0x80 | (cp & 0x3F));
    }
}

void AppendNamed(std::vector<Entry>& found, const std::vector<std::string>& names, const Entry* dir,
                 std::vector<Entry>& out) {
    std::vector<std::string> shortNames = ShortNames(names);
    for (size_t i = 0; i < found.size(); ++i) {
        // shortNames is indexed by the entry's position, so `names` must hold one name for each
        // found entry. A directory path "GAMES" and the short name "SUB" give the path
        // "GAMES\SUB".
        found[i].name = shortNames[i];
        found[i].path = dir ? dir->path + "\\" + shortNames[i] : shortNames[i];
        out.push_back(std::move(found[i]));
    }
}

}  // namespace media::fs
