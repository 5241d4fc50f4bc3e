// The Amiga's own file system on diskettes (OFS and FFS, with the
// international and directory-cache variants), DD (1760 blocks) and HD (3520).
//
// Recognised by an image of exactly 901120 or 1802240 bytes whose boot block
// starts with "DOS" and a known type byte (0..5). Such an image whose root
// block is not sane (type, hash table size, secondary type, checksum, name)
// is a damaged Amiga diskette: 154, and no other file system is tried. Any
// other image is not this file system (157); long-name types 6/7 are refused
// as well, as their layout is not read.
//
// Directories are listed from their hash tables (every slot, every chain),
// sorted by name; a block met twice, outside the disk, of the wrong type or
// with a wrong checksum ends the listing with 154 and the entries read
// before it. Hard links show as what they lead to; a soft link shows as an
// empty file. The directory cache of DC disks is not read: the hash tables
// are what counts. Entry.start is the header block; Entry.flags holds the
// protection bits as "hsparwed" with '-' for what is not granted.
#pragma once
#include <memory>

#include "media/fs/filesystem.h"

namespace media::fs {

std::unique_ptr<FileSystem> MountAmiga(const Sectors& sectors, int& error);

}  // namespace media::fs
