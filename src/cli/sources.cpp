#include "cli/sources.h"

#include <algorithm>
#include <filesystem>
#include <system_error>

namespace cli {

namespace fs = std::filesystem;

namespace {

constexpr const char* CompanionExtensions[] = {
    "txt", "nfo", "diz", "doc", "me", "1st", "xml", "dat", "htm", "html", "pdf", "jpg", "jpeg",
    "png", "gif", "bmp", "md", "sfv", "md5", "sha1", "csv", "json", "db", "ini", "log",
};

std::string Lower(std::string s) {
    for (char& c : s)
        if (c >= 'A' && c <= 'Z') c = static_cast<char>(c - 'A' + 'a');
    return s;
}

void AddFile(SourceList& out, const fs::path& file, const std::string& shown) {
    DisketteSource s;
    std::error_code ec;
    fs::path abs = fs::absolute(file, ec);
    s.path = (ec ? file : abs.lexically_normal()).string();
    s.shown = shown;
    s.fileName = file.filename().string();
    out.sources.push_back(std::move(s));
}

void Walk(SourceList& out, const fs::path& dir, const std::string& shown) {
    std::error_code ec;
    std::vector<fs::directory_entry> entries;
    for (fs::directory_iterator it(dir, ec), end; !ec && it != end; it.increment(ec)) entries.push_back(*it);
    if (ec) {
        out.problems.push_back(shown + ": folder cannot be read");
        return;
    }
    std::sort(entries.begin(), entries.end(),
              [](const fs::directory_entry& a, const fs::directory_entry& b) {
                  return a.path().filename().string() < b.path().filename().string();
              });
    for (const fs::directory_entry& e : entries) {
        std::string name = e.path().filename().string();
        std::string below = shown.empty() || shown.back() == '/' ? shown + name : shown + "/" + name;
        if (!name.empty() && name[0] == '.') continue;
        std::error_code sec;
        if (e.is_directory(sec)) {
            Walk(out, e.path(), below);
        } else if (e.is_regular_file(sec)) {
            if (IsCompanionFile(name))
                ++out.ignored;
            else
                AddFile(out, e.path(), below);
        }
    }
}

}  // namespace

bool IsCompanionFile(const std::string& fileName) {
    if (fileName.empty() || fileName[0] == '.') return true;
    size_t dot = fileName.rfind('.');
    if (dot == std::string::npos) return false;
    std::string ext = Lower(fileName.substr(dot + 1));
    for (const char* c : CompanionExtensions)
        if (ext == c) return true;
    return false;
}

SourceList ExpandPaths(const std::vector<std::string>& paths) {
    SourceList out;
    for (const std::string& p : paths) {
        std::error_code ec;
        fs::file_status st = fs::status(p, ec);
        if (ec || !fs::exists(st)) {
            out.problems.push_back(p + ": no such file or folder");
        } else if (fs::is_directory(st)) {
            Walk(out, p, p);
        } else if (fs::is_block_file(st)) {
            AddFile(out, p, p);
            out.sources.back().device = true;
        } else {
            AddFile(out, p, p);
        }
    }
    return out;
}

}  // namespace cli
