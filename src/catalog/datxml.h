// The interface of the DAT module, floppothek-dat.so: the XML parser
// (expat) loads only into the runs that read DAT files. The module exports
// one table of this type; catalog/dat.cpp loads it.
#pragma once
#include <cstddef>
#include <string>
#include <vector>

namespace catalog {

// Raised whenever the table changes, so that a module of another build is
// refused instead of called wrongly.
constexpr unsigned DatXmlVersion = 2;

// A rom's attributes as the file gives them ("" where one is missing).
struct DatXmlRom {
    std::string name, sha1, crc, size;
};
// A <game> or <machine>: its name attribute, else its description.
struct DatXmlGame {
    std::string name;
    std::vector<DatXmlRom> roms;
};

// Gives up to size more bytes of the file into buffer: how many (0 at its
// end), or -1 when it cannot be read.
using DatXmlRead = long (*)(void* context, char* buffer, size_t size);
// Takes one game (the reader reuses it for the next).
using DatXmlGameSink = void (*)(void* context, DatXmlGame& game);

struct DatXml {
    unsigned version;
    // Reads a <datafile> document a piece at a time and hands each game to
    // sink as soon as it is read, in file order; false and the reason ("not
    // a DAT file (...)") when the bytes are not one (after the games before
    // the fault were handed over).
    bool (*read)(DatXmlRead read, DatXmlGameSink sink, void* context, std::string& error);
};

// The DAT reader: the module's table, or the program's own where it has the
// reader linked in (the tests and benchmarks do). nullptr and the reason
// when the module cannot be loaded.
const DatXml* LoadDatXml(std::string& error);

}  // namespace catalog

// The module's one exported symbol is `extern "C" const catalog::DatXml
// FloppothekDatXml`.
