// floppothek ingest: reads many diskettes into the catalogue in one go.
#pragma once
#include <cstdint>
#include <string>
#include <vector>

#include "media/tree.h"

namespace cli {

int RunIngest(int argc, char** argv);

// The content record names the intake would stage for a diskette with this
// tree: the root's entries in directory order (hidden and system entries are
// not listed, as a directory search does not list them), then for each root
// directory the intake takes up, "." and ".." and its own entries.
std::vector<std::string> ContentNames(const media::DisketteTree& tree);

// What of a diskette could not be read, as ingest reports it: "3
// unreadable sectors, 1 damaged file"; "" when everything could.
std::string DamageOf(const media::DisketteTree& tree);

}  // namespace cli
