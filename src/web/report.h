// The collection's report: counts by box, category, status, format, machine
// and year, the sets with diskettes missing, damaged diskettes, identical
// images, and for DAT files which of their entries the catalogue has.
#pragma once
#include <cstdint>
#include <map>
#include <string>
#include <vector>

#include "web/catalogue.h"

namespace web {

// One rom of a DAT and where the catalogue has it (records; empty: missing).
struct DatEntry {
    std::string game, rom, sha1, crc, size;
    std::vector<uint32_t> found;
};
struct DatReport {
    std::string file;
    std::vector<DatEntry> entries;
};

struct IncompleteSet {
    std::string program, version;    // UTF-8
    int total = 0;
    std::vector<int> missing;        // the numbers in the set no diskette carries
    std::vector<uint32_t> present;   // the records of the set that are there
};

struct Report {
    // dimension ("box", "category", "status", "format", "machine", "year") -> value -> diskettes
    std::vector<std::pair<std::string, std::map<std::string, size_t>>> counts;
    std::vector<IncompleteSet> incomplete;
    std::vector<uint32_t> damaged;                              // records with damaged or unreadable parts
    std::vector<std::pair<std::string, std::vector<uint32_t>>> duplicates;   // SHA-1 -> records
    std::vector<DatReport> dats;
};

// Builds the report; dats are DAT files to compare with. "" or the message
// (a DAT that cannot be read).
std::string MakeReport(const Catalogue& catalogue, const std::vector<std::string>& dats, Report& out);

// The set a diskette's "set" field names ("2/3": disk 2 of 3); false when it names none.
bool SetPosition(std::string_view diskOfSet, int& number, int& total);

// The year of a stored date "YYYY-MM-DD ..." ("" when unknown).
std::string YearOf(const std::string& modified);

// A DAT holding the missing entries of the report's DATs (the same XML form).
std::string FixDat(const Report& report);

}  // namespace web
