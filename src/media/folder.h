// A host folder seen as a diskette (the drives and the tree walker read it).
//
// Entries come in a stable order (host names sorted byte by byte), each with
// an upper-case 8.3 name: a name that fits keeps its letters, others get a
// short alias (BASE~N.EXT) unique within the folder. Names starting with a dot
// are hidden. Sizes come from the file system; a folder has no volume label.
#pragma once
#include <string>
#include <vector>

#include "media/fs/fat.h"

// The entries of `folder` (subdir empty) or of its subdirectory with the 8.3
// name `subdir` ("." and ".." first). 0, 3 when subdir is no directory there,
// 152 when the folder cannot be read.
int FolderListDirectory(const std::string& folder, const std::string& subdir, std::vector<FatEntry>& out);

// One entry of a host directory with its host name; entry.date/time come
// from the modification time (local time).
struct FolderEntry {
    std::string hostName;
    FatEntry entry;
};
// The entries of the host directory `path` in the order above, with their 8.3
// names ("." and ".." left out). 0, or 5/154 when it cannot be read.
int FolderListHost(const std::string& path, std::vector<FolderEntry>& out);

// The 8.3 names of the given host names, in the same order (exposed for tests).
std::vector<std::string> FolderShortNames(const std::vector<std::string>& hostNames);
