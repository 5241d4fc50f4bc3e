// Catalogues for the printing tests, written straight from records, and the
// printer's control codes spelled out for building expected streams.
#pragma once
#include <filesystem>
#include <string>
#include <vector>

#include "catalog/records.h"
#include "testkit.h"

namespace printtest {

struct Disk {
    const char* box;
    const char* number;
    const char* name = "noName";
    const char* version = "-";
    const char* diskOfSet = "1/1";
    const char* format = "1.44";
    const char* remark1 = "Beschreibung";
    const char* label = "no label";
};

inline DiskRecord Record(const Disk& d) {
    DiskRecord r;
    r.Box = d.box;
    r.NumberInBox = d.number;
    r.ProgramName = d.name;
    r.Version = d.version;
    r.DiskOfSet = d.diskOfSet;
    r.Format = d.format;
    r.Remark1 = d.remark1;
    r.Remark2 = "Beschreibung";
    r.Category = "DEMO";
    r.Status = "Standardsoftware";
    r.Label = d.label;
    return r;
}

inline void WriteCatalogue(const std::filesystem::path& dir, const std::vector<Disk>& disks) {
    std::string bytes;
    for (const Disk& d : disks) {
        DiskRecord r = Record(d);
        bytes.append(reinterpret_cast<const char*>(&r), sizeof r);
    }
    testkit::WriteFile(dir / "ARCHDSK.DAT", bytes);
}

inline void WriteAddress(const std::filesystem::path& dir, const char* address) {
    AddressRecord r;
    r.Address = address;
    testkit::WriteFile(dir / "DISK.CFG", std::string(reinterpret_cast<const char*>(&r), sizeof r));
}

// ESC/P as the printouts send it.
const std::string Reset = "\x1B\x40";
const std::string DoubleWidth = "\x1B\x0E";
const std::string CR = "\r";
const std::string BoldOn = "\x1B\x45";
const std::string BoldOff = "\x1B\x46";
const std::string CondensedOn = "\x1B\x0F";
const std::string CondensedOff = "\x12";
const std::string FormFeed = "\x0C";
const std::string EOL = "\r\n";

// n box-drawing rule characters (code page 437 C4h).
inline std::string Rule(size_t n) { return std::string(n, '\xC4'); }

// From the title screen to the print selection.
const std::string OpenPrinting = "key Enter\nkey d\n";
// Leaves the main menu: the run ends with exit code 0.
const std::string Quit = "key Esc\nkey Enter\n";

}  // namespace printtest
