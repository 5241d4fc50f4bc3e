// Commodore DOS diskettes: 1541 (.d64, 35, 40 or 42 tracks), 1571 (.d71)
// and 1581 (.d81), each with or without the table of sector errors after the
// sectors.
//
// Recognised by the image size (which alone tells the drive, the number of
// tracks and whether an error table follows) and a sane directory header:
// the link to the first directory sector lies on the disk, and every free
// count of the BAM fits its track with no bits set beyond the track's
// sectors (1581: the BAM sectors carry 'D' and its complement as well). A
// header sector the error table marks unreadable is 154.
//
// Names are PETSCII: Entry.longName is the name in readable form (the
// upper-case/graphics character set: letters, digits, punctuation, £ ↑ ← π;
// other codes as {XX}), Entry.name an 8.3 form of it with the file type as
// extension (HELLO.PRG), unique within the directory. Entry.flags is the type
// as the drive lists it ("*PRG<": * not closed, < locked). Sizes are exact,
// counted along each file's chain; a chain that loops or leaves the disk, or
// a sector the error table marks, makes reading the file 154 (its listed
// size then counts the bytes up to the damage). 1581 partitions that can
// serve as directories (whole tracks from sector 0, at least three, not
// across track 40) are listed as directories, others as files holding their
// sectors. Sizes of the volume are in 256-byte blocks, the directory track
// left out. CBM disks keep no dates; the disk ID is the serial number.
#pragma once
#include <memory>

#include "media/fs/filesystem.h"

namespace media::fs {

std::unique_ptr<FileSystem> MountCbm(const Sectors& sectors, int& error);

}  // namespace media::fs
