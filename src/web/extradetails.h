// What the web pages and the report read from the details store beyond the
// core's query API: a diskette's file system and its unreadable sectors, and
// a file's long path and damage. Stores written before these columns existed
// simply have none of them (every answer empty).
#pragma once
#include <cstdint>
#include <map>
#include <string>

struct sqlite3;

namespace web {

struct DisketteExtra {
    std::string system;        // "fat", "amiga-ofs", ... ("" when unknown)
    bool unreadable = false;   // sectors no reading recovered
    bool damagedFiles = false; // some file is marked damaged
};
struct FileExtra {
    std::string longPath;      // "" when the DOS path is the whole name
    bool damaged = false;
};

class ExtraDetails {
public:
    explicit ExtraDetails(const std::string& dataDir);
    ~ExtraDetails();
    ExtraDetails(const ExtraDetails&) = delete;
    ExtraDetails& operator=(const ExtraDetails&) = delete;

    std::map<uint32_t, DisketteExtra> Diskettes();
    std::map<uint32_t, FileExtra> FilesOf(uint32_t record);   // by seq

private:
    bool HasColumn(const char* table, const char* column);
    sqlite3* db_ = nullptr;
    bool longPath_ = false, damaged_ = false;   // the files' columns, looked up once
};

}  // namespace web
