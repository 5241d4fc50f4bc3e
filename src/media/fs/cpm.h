// CP/M 2.2 and CP/M 3 diskettes (the Amstrad CPC's data and system formats
// among them).
//
// A CP/M disk does not describe its own geometry, so a volume is read through
// a disk definition: the built-in ones (CPC data, CPC system, CPC IBM, PCW,
// 8" IBM 3740) and, when the file is there, every definition of
// /etc/cpmtools/diskdefs (read at each mount, in that file's syntax). A
// definition is a candidate when the image holds exactly its bytes (offset +
// tracks × sectors × sector length); of the candidates, the one whose
// directory is most plausible is taken: every entry free (E5), a label, a
// time-stamp or password entry, or a file entry with a user number, a name
// of printable characters, sane extent bytes and block numbers on the disk
// outside the directory. A candidate with more broken entries than half its
// good ones is none, and so is one with neither a file nor a label unless it
// is a built-in format (nothing but E5 bytes is a freshly formatted CPC, PCW
// or 8" disk, but says nothing for the other sizes); when nothing is left
// the image is not CP/M (157). Of equally plausible candidates the first
// wins, the built-in ones first, so a freshly formatted 180 KB disk is a CPC
// data disk. Images are read
// in the image's sector order: a definition's skew maps logical sectors to
// the physical ones the image stores; CPC images converted from .dsk come
// in sector-id order, which is their logical order.
//
// Users: the files of user 0 are the root; the files of user N (1..15, up to
// 31 where the system allows it) are in a folder USERN, listed after the
// root's files. A file is every entry with its user and name (attribute bits
// masked off), joined in extent order; its size is counted from the
// last extent's record count (128-byte records), to the byte where the
// entry keeps the bytes used in the last record (CP/M 3 does, and tools
// writing CP/M 2.2 disks today; ISX keeps the bytes unused there). Text files keep their padding
// after the end-of-file mark (0x1A): it is part of the stored data.
// Entry.name is the 8.3 name (unique in its folder), Entry.longName the name
// as stored (lower case kept, a backslash as '_'), Entry.flags the attribute bits set, from
// "RO SYS ARC F1 F2 F3 F4" (read-only also gives the DOS read-only bit).
// Dates come from CP/M 3 (and P2DOS) time-stamp entries: the update stamp,
// else the creation stamp. The CP/M 3 disc label is the volume label.
//
// Damage: a file with a block number beyond the disk or inside the
// directory, a block another file (or the same one) uses as well, or two
// entries for the same extent is listed with its size, but reading it is
// 154. Entries that are neither free nor any kind CP/M writes (a status byte
// of 0x22..0xE4, record counts over 128, extent bytes out of range) are
// left out and make the listing 154, the good entries still listed.
//
// Medium(): "178" for a CPC data disk and "169" for a CPC system disk (the
// space their own machine reports), else the image's size in KB.
#pragma once
#include <cstdint>
#include <memory>
#include <string>
#include <string_view>
#include <vector>

#include "media/fs/filesystem.h"

namespace media::fs {

// One disk definition.
struct CpmFormat {
    enum class Os { Cpm22, Cpm3, Isx, P2dos, Zsys };
    std::string name;
    uint32_t seclen = 0;      // bytes per sector
    uint32_t tracks = 0;      // all sides counted, in the image's track order
    uint32_t sectrk = 0;      // sectors per track
    uint32_t blocksize = 0;   // allocation block in bytes
    uint32_t maxdir = 0;      // directory entries
    uint32_t dirblks = 0;     // blocks reserved for the directory; 0: as maxdir needs
    uint32_t boottrk = 0;     // reserved tracks before the directory
    int64_t bootsec = -1;     // reserved sectors instead of whole tracks; -1: none
    std::vector<uint32_t> skewtab;   // logical sector -> physical; empty: none
    Os os = Os::Cpm22;
    uint64_t offset = 0;      // bytes before the volume
    uint32_t logicalExtents = 0;     // 16 KB extents per entry; 0: as the geometry gives
    bool emptyIsEnough = false;      // an empty directory (a formatted disk) is taken as this format

    // The bytes an image of this format holds.
    uint64_t ImageBytes() const { return offset + uint64_t(tracks) * sectrk * seclen; }
};

// The definitions of a diskdefs text in their order; a definition that is
// incomplete or describes no usable geometry is left out.
std::vector<CpmFormat> ParseDiskdefs(std::string_view text);
// The definitions known without a diskdefs file.
const std::vector<CpmFormat>& BuiltInCpmFormats();
// Mounts with the given definitions only.
std::unique_ptr<FileSystem> MountCpmWith(const Sectors& sectors, const std::vector<CpmFormat>& formats, int& error);
// Mounts with the built-in definitions and those of /etc/cpmtools/diskdefs.
std::unique_ptr<FileSystem> MountCpm(const Sectors& sectors, int& error);

}  // namespace media::fs
