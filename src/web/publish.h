// The static web catalogue: every page, every label picture and the search
// index written into a folder that works opened from the disk or from any
// plain web space. A second run writes only the files whose contents
// changed and removes the pages of diskettes that are gone.
#pragma once
#include <cstddef>
#include <string>

#include "web/pages.h"

namespace web {

struct PublishStats {
    size_t diskettes = 0, files = 0;      // catalogued
    size_t written = 0, unchanged = 0, removed = 0;   // output files
};

// "" or the error (the catalogue cannot be read, a file cannot be written).
std::string Publish(const std::string& dataDir, const std::string& outDir, const SiteOptions& options,
                    PublishStats& stats);

// The search index's rows per chunk at most (and about 128 KB).
constexpr size_t ChunkRows = 2000;

// The keys the search sorts by, as search.js makes them: a-z upper-cased,
// the name after the last '\', the extension as the name's last three characters.
std::string UpperKey(std::string_view utf8);
std::string ExtensionKey(std::string_view upperName);

}  // namespace web
