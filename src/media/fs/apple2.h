// Apple II diskettes: DOS 3.3 and ProDOS.
//
// Sector order. A 5¼" image (35 or 40 tracks of 16 sectors of 256 bytes)
// holds its sectors either in DOS 3.3 order (.do, most .dsk) or in ProDOS
// block order (.po); the name says nothing reliable, so both orders are
// tried on the contents and the one whose structures hang together is taken.
// Larger images (3½" 800K, hard disks) are ProDOS block order, though an
// 800K image in DOS order (a known fault of some writers) is read the same
// way, 16 sectors per track over 200 tracks. Entry sectors (SectorsOf) are
// the 256-byte sectors of the image as it is stored, so a block of a
// DOS-order image is two sectors apart.
//
// DOS 3.3 (System "apple-dos"): recognised by a 140K or 160K image whose
// VTOC (track 17 sector 0, the same place in both orders) has 16 sectors of
// 256 bytes, 122 pairs per track/sector list, a track count that fits the
// image and a catalog link on the disk. The order is the one in which more
// files have a sane track/sector list and a first data sector that fits
// their type (a length that matches the sectors held, text bytes); a disk
// whose structures read alike in both orders reads the same either way, and
// a tie goes to DOS order. Names are high-bit ASCII, trailing blanks
// dropped; control characters show as the Unicode control pictures
// (U+2400..). The short name is the name with the type letter as extension
// (HELLO.A). Entry.type is the catalog's type letter (T I A B S R, else $XX),
// Entry.flags the same with '*' in front when the file is locked (which also
// sets the read-only attribute); the DOS volume number is the serial number.
// There are no dates and no volume name.
// Sizes: the data sectors of the track/sector lists (a gap of the list
// counts as a sector of zeros, up to the last sector listed) times 256, cut
// where DOS itself knows the end: a B file at its stored length plus the
// four header bytes (load address, length), an A or I file at its stored
// length plus the two length bytes, a T file at its first 0 byte when only
// zeros follow it (a sequential text file; a random-access one, with data
// after a 0, keeps all its sectors). The bytes read are the file as DOS
// keeps it, headers included. Other types keep all their sectors.
//
// ProDOS (System "prodos"): recognised by a volume directory header in
// block 2 (storage type F, entry length 0x27, 13 entries per block, a block
// count that fits the image). Subdirectories are folders; seedling, sapling
// and tree files and the data fork of extended (GS/OS) files are read, the
// resource fork's length going to Entry.resourceSize. The EOF is the size;
// sparse blocks read as zeros. Entry.type is the file type's three-letter
// name where known (TXT, BIN, SYS, BAS, ...), else $XX; Entry.flags the
// access bits as "dnbiwr" ('-' where not granted: destroy, rename, backup
// needed, invisible, write, read; a file without write access is read-only,
// an invisible one hidden). The modification date (else the creation date)
// is the DOS date; years 40..99 are 1940..1999, 0..39 and 100..127 the
// 2000s. The volume name is the label. Names are shown as stored (upper
// case; the GS/OS lower-case bits are not applied). Pascal areas and
// entries of other storage types are not listed.
//
// Damage: a catalog, track/sector list or directory chain that loops or
// leaves the disk, a directory whose header is not one (or, for a
// subdirectory, does not point back to the block that lists it), an index
// pointer outside the volume and an EOF beyond what the storage type can
// hold all end in 154 for that directory or file, never in a hang.
#pragma once
#include <memory>

#include "media/fs/filesystem.h"

namespace media::fs {

std::unique_ptr<FileSystem> MountAppleDos(const Sectors& sectors, int& error);
std::unique_ptr<FileSystem> MountProdos(const Sectors& sectors, int& error);

}  // namespace media::fs
