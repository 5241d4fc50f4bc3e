// The pages of the web catalogue, made alike for the published folder and
// for the server: the start page, a page per box, a page per diskette, the
// disk label as a picture, and the search page.
#pragma once
#include <cstdint>
#include <memory>
#include <string>
#include <vector>

#include "catalog/dat.h"
#include "web/catalogue.h"
#include "web/html.h"
#include "web/report.h"

namespace web {

struct SiteOptions {
    std::string title = "Floppothek";
    Lang lang = Lang::De;
    // Served live: files link to their download, labels and box listings to
    // their PDF, and the search asks the server. Published: none of these.
    bool live = false;
    // DAT files to name each diskette's match from (by its image's SHA-1); none: no such line.
    std::shared_ptr<const catalog::DatIndex> dat;
};

// The boxes in order (numbers by value, then the other texts), code page 437.
std::vector<std::string> BoxesOf(const Catalogue& catalogue);

std::string IndexPage(const Catalogue& catalogue, const Report& report, const SiteOptions& options);
std::string BoxPage(const Catalogue& catalogue, std::string_view cp437Box, const SiteOptions& options);
std::string DiskettePage(const Diskette& disk, const std::vector<FileView>& files, const SiteOptions& options);
// The label as the printer prints it, drawn as an SVG picture.
std::string LabelSvg(const DiskRecord& disk, std::string_view utf8Address);
// The label's printer stream (ESC/P, code page 437), as a print job has it.
std::string LabelStream(const DiskRecord& disk, std::string_view cp437Address);
std::string SearchPage(const SiteOptions& options);
// The search page's script (search.js): against the published index or the server.
extern const char* const SearchScript;

// The path of a download: "file/<n>/<seq>/<name>".
std::string DownloadLink(uint32_t record, uint32_t seq, std::string_view utf8Name);
// The last part of a diskette path ('\' between folders).
std::string_view BaseName(std::string_view path);

}  // namespace web
