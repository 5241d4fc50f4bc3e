// libFuzzer target for the media layer: any bytes as a diskette source, read
// the way the tree walker and the ingest read it. Built three ways (FUZZ_MODE):
//   0 detect:  the bytes as they come, through format detection and whatever it picks;
//   1 dsk:     the first byte picks a libdsk format whose signature is put in
//              front of the rest, so every libdsk reader sees mutated bodies;
//   2 archive: the first byte picks an archive signature likewise, then every
//              entry is listed and read;
//   3 msa:     the Atari ST .msa signature (0x0E0F) is put in front.
// Besides crashes and hangs (the sanitizers), it checks what the readers promise.
#include <sys/mman.h>
#include <unistd.h>

#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <string>
#include <vector>

#include "media/formats.h"
#include "media/tree.h"

#ifndef FUZZ_MODE
#define FUZZ_MODE 0
#endif

namespace {

void Check(bool ok) {
    if (!ok) std::abort();
}

// The bytes as a file in memory, named by a path.
std::string AsFile(const std::string& bytes) {
    static int fd = memfd_create("media-fuzz", 0);
    if (fd < 0 || ftruncate(fd, 0) != 0) std::abort();
    if (!bytes.empty() && pwrite(fd, bytes.data(), bytes.size(), 0) != static_cast<ssize_t>(bytes.size())) std::abort();
    return "/proc/self/fd/" + std::to_string(fd);
}

const char* const DskMagics[] = {"IMD 1.18: 01/01/2000 00:00:00\r\n\x1a", "TD", "td", "CQ\x14",
                                 "MV - CPCEMU Disk-File\r\nDisk-Info\r\n", "EXTENDED CPC DSK File\r\nDisk-Info\r\n",
                                 "ACT Apricot disk image\x1a\x04", "QRST", "LBS\x01"};
const std::string ArchiveMagics[] = {std::string("PK\x03\x04", 4), std::string("7z\xBC\xAF\x27\x1C", 6),
                                     std::string("\x1F\x8B\x08", 3), "BZh9", std::string("\xFD" "7zXZ\0", 6),
                                     std::string("Rar!\x1A\x07\x00", 7), "!<arch>\n", "070707", "\x00\x00-lh0-"};

void CheckTree(const std::string& path) {
    auto r = media::ReadTree(path, true);
    if (auto* t = std::get_if<media::DisketteTree>(&r)) {
        // Every file has its sum, unless it is marked damaged.
        for (const auto& e : t->entries)
            Check(!e.path.empty() && (e.crc32.has_value() != (bool(e.attr & 0x10) || e.damaged)));
        Check(t->sha1.size() == 40);
        if (!t->entries.empty() && !(t->entries[0].attr & 0x10))
            Check(media::ReadFile(path, t->entries[0].path).index() == 0);
    } else {
        const auto& e = std::get<media::TreeError>(r);
        Check(e.dosError != 0 && !e.message.empty());
    }
}

}  // namespace

// The fuzzer links the code page conversions of platform/system.cpp without the
// screen; the program's end (which closes the screen) is never reached here.
void CloseGraph() { std::abort(); }
void SetTextTrace(FILE*) { std::abort(); }

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    std::string bytes(reinterpret_cast<const char*>(data), size);
#if FUZZ_MODE == 1
    if (bytes.empty()) return 0;
    bytes = DskMagics[uint8_t(bytes[0]) % std::size(DskMagics)] + bytes.substr(1);
#elif FUZZ_MODE == 2
    if (bytes.empty()) return 0;
    bytes = ArchiveMagics[uint8_t(bytes[0]) % std::size(ArchiveMagics)] + bytes.substr(1);
#elif FUZZ_MODE == 3
    bytes = std::string("\x0E\x0F", 2) + bytes;
#endif
    std::string path = AsFile(bytes);
    media::Detected d = media::DetectForm(data, size < 512 ? size : 512);
    Check(d.form != media::Form::Dsk || d.dskType != nullptr);
    CheckTree(path);
#if FUZZ_MODE == 2
    std::vector<media::ArchiveImage> images;
    if (!media::ListArchive(path, images)) {
        Check(!images.empty());
        for (const auto& i : images) {
            std::vector<uint8_t> entry;
            Check(!media::ReadArchiveEntry(path, i.entry, entry));
            Check(entry.size() == i.size);
            CheckTree(path + "#" + i.entry);
        }
    }
#endif
    for (const auto& f : media::FindImages(path)) Check(!f.path.empty());
    return 0;
}
