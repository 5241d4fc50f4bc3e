#include "render/printjob.h"

#include <cstdio>
#include <filesystem>
#include <string>
#include <system_error>

#include "render/document.h"

namespace render {

namespace {

// The names of both languages count: a folder printed into in German and
// then in English goes on with the next number.
constexpr std::string_view Prefixes[] = {"druck-", "print-"};
constexpr std::string_view Suffix = ".pdf";

std::string NameOf(std::string_view prefix, int number) {
    char name[32];
    std::snprintf(name, sizeof name, "%.*s%04d.pdf", int(prefix.size()), prefix.data(), number);
    return name;
}

}  // namespace

int JobNumber(std::string_view name) {
    std::string_view prefix;
    for (std::string_view p : Prefixes)
        if (name.substr(0, p.size()) == p) prefix = p;
    if (prefix.empty() || name.size() <= prefix.size() + Suffix.size() ||
        name.substr(name.size() - Suffix.size()) != Suffix)
        return -1;
    std::string_view digits = name.substr(prefix.size(), name.size() - prefix.size() - Suffix.size());
    if (digits.size() > 9) return -1;
    int number = 0;
    for (char c : digits) {
        if (c < '0' || c > '9') return -1;
        number = number * 10 + (c - '0');
    }
    return number;
}

JobFile WriteJobPdf(const std::string& dir, std::string_view job, Paper paper, bool english) {
    JobFile result;
    namespace fs = std::filesystem;
    std::error_code ec;
    fs::create_directories(dir, ec);
    int highest = 0;
    for (fs::directory_iterator it(dir, ec), end; !ec && it != end; it.increment(ec)) {
        int n = JobNumber(it->path().filename().string());
        if (n > highest) highest = n;
    }
    if (ec) {
        result.error = "cannot read the folder " + dir;
        return result;
    }
    // A job that only moves the paper on and on is refused, not cut short
    // into a document that looks complete.
    bool tooManyBlank = false;
    std::vector<Page> pages = LayOut(job, paper, &tooManyBlank);
    if (tooManyBlank) {
        result.error = "the job holds more than " + std::to_string(MaxBlankPages) +
                       " blank pages (form or line feeds without print); nothing was written";
        return result;
    }
    std::string error;
    std::unique_ptr<Fonts> fonts = Fonts::Load(error);
    if (fonts == nullptr) {
        result.error = error;
        return result;
    }
    // "x": the file is made only when it does not exist yet; a file that
    // appeared meanwhile (another program printing into the same folder)
    // moves the job to the next number.
    std::FILE* out = nullptr;
    for (int number = highest + 1; out == nullptr && number < highest + 1000; ++number) {
        result.path = (fs::path(dir) / NameOf(Prefixes[english ? 1 : 0], number)).string();
        out = std::fopen(result.path.c_str(), "wbx");
        if (out == nullptr && !fs::exists(result.path, ec)) break;
    }
    if (out == nullptr) {
        result.error = "cannot write a file in " + dir;
        result.path.clear();
        return result;
    }
    result.error = WritePdf(pages, paper, *fonts, out);
    if (std::fclose(out) != 0 && result.error.empty()) result.error = "cannot write " + result.path;
    if (!result.error.empty()) {
        std::remove(result.path.c_str());
        result.path.clear();
    }
    return result;
}

}  // namespace render
