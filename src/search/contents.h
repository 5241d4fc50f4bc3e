// The contents searches: diskettes found through the file names of inh.dat,
// by extension or by a piece of a name. Each hit is shown with ShowHit.
#pragma once
#include <string_view>

// Every content record whose extension (its last three characters) equals
// the text, shown with the first DiskRecord of its box and number. True when
// the user ended the hits with Esc.
bool SearchByExtension(std::string_view text);
// Every content record whose name holds the text, shown with each DiskRecord
// of its box and number once per position of the text in the upper-cased
// name; "." and ".." are never shown. True when the user ended with Esc.
bool SearchFileNames(std::string_view text);
