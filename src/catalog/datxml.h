// The interface of the DAT module, floppothek-dat.so: the XML parser
// (pugixml) loads only into the runs that read DAT files. The module exports
// one table of this type; catalog/dat.cpp loads it.
#pragma once
#include <cstddef>
#include <string>
#include <vector>

namespace catalog {

// Raised whenever the table changes, so that a module of another build is
// refused instead of called wrongly.
constexpr unsigned DatXmlVersion = 1;

// A rom's attributes as the file gives them ("" where one is missing).
struct DatXmlRom {
    std::string name, sha1, crc, size;
};
// A <game> or <machine>: its name attribute, else its description.
struct DatXmlGame {
    std::string name;
    std::vector<DatXmlRom> roms;
};

struct DatXml {
    unsigned version;
    // The games of a <datafile> document, in file order; false and the
    // reason ("not a DAT file (...)") when the bytes are not one.
    bool (*read)(const void* data, size_t size, std::vector<DatXmlGame>& games, std::string& error);
};

// The DAT reader: the module's table, or the program's own where it has the
// reader linked in (the tests and benchmarks do). nullptr and the reason
// when the module cannot be loaded.
const DatXml* LoadDatXml(std::string& error);

}  // namespace catalog

// The module's one exported symbol is `extern "C" const catalog::DatXml
// FloppothekDatXml`.
