// The Macintosh file systems on diskettes: MFS (the flat file system of the
// 400 KB diskettes) and HFS (800 KB and 1.44 MB diskettes, and any raw HFS
// volume image).
//
// Recognised by the signature of the master directory block at byte 1024
// (0xD2D7 MFS, 0x4244 HFS) and a block layout that fits the source (the
// allocation blocks a multiple of 512 bytes, all of them inside the source).
// Anything else, an HFS+ volume or its HFS wrapper included, is not this
// file system (157).
//
// Names are Mac OS Roman: Entry.longName is the name in UTF-8, Entry.name a
// DOS short name made from it. Entry.size is the data fork, Entry.resourceSize
// the resource fork, Entry.type "TYPE/CREA" from the Finder information, the
// date the modification date (local time since 1904, as the Mac kept it).
// Locked files are read-only, invisible ones hidden. The volume name is the
// label.
//
// HFS: the catalog B-tree is read along its chain of leaf nodes; a folder's
// entries are its records in catalog order. Each folder listed must have its
// thread record naming the folder it is listed in, so damage cannot make a
// folder its own descendant. A fork's first three extents come from its
// catalog record, the others from the extents overflow B-tree. Node numbers
// beyond the tree's file, a node met twice on the leaf chain, record offsets
// that are not increasing inside the node, keys longer than the tree allows,
// extents beyond the volume end the listing or the file with 154, as does a
// sector the source marks unreadable.
// Entry.start of a file is where its catalog record lies (node * 256 +
// record), of a folder its folder ID.
//
// MFS: the one directory in directory order (Finder folders are only a field
// of the Finder information and are not shown). A fork is a chain of
// allocation blocks in the block map; a chain that loops, leaves the map or
// ends before the fork's length is 154. Entry.start of a file is the byte
// offset of its directory entry.
#pragma once
#include <memory>

#include "media/fs/filesystem.h"

namespace media::fs {

std::unique_ptr<FileSystem> MountMac(const Sectors& sectors, int& error);

// Mac OS Roman text as UTF-8.
std::string MacRomanToUtf8(const uint8_t* text, size_t size);

}  // namespace media::fs
