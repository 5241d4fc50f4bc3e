// What the name of a diskette image says about it.
//
// The big preservation collections name their images in one convention:
//   Title v1.2 (1993)(Maker)(Disk 1 of 3)[cr Group][a].img
// a title, optionally a version "vX" at its end, then bracketed parts: the
// parenthesised ones (date, maker, system, language, "Disk N of M", ...) and
// the square-bracketed dump flags. A name outside the convention is taken as
// a bare title. Texts are whatever the caller gives (UTF-8 or code page 437);
// the parser only looks at ASCII.
#pragma once
#include <string>
#include <string_view>

namespace catalog {

struct ImageName {
    std::string title;      // "Title" (blanks trimmed); the whole stem when nothing else is found
    std::string version;    // "1.2", "" when none
    int diskIndex = 0;      // N of "(Disk N of M)", 0 when the name has none
    int diskCount = 0;      // M
    std::string info;       // the parenthesised parts other than the disk part, as they stand: "(1993)(Maker)"
    std::string flags;      // the square-bracketed parts, as they stand: "[cr Group][a]"
    // The name with its disk part left out: images of one set share it.
    std::string setKey;
};

// Parses a name. withExtension: the name is a file name whose extension
// (".img", ".st", ".zip"; 1 to 4 letters and digits with at least one
// letter) is dropped first. DAT entries name games without extension.
ImageName ParseImageName(std::string_view name, bool withExtension);

}  // namespace catalog
