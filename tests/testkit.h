// Shared helpers for the tests: temporary directories, running the program
// headless with a script, reading files and traces.
#pragma once
#include <gtest/gtest.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <optional>
#include <sstream>
#include <string>
#include <vector>

#include "platform/graph.h"

namespace testkit {

namespace fs = std::filesystem;

// A fresh directory under the system's temp dir, removed when the object goes.
struct TempDir {
    fs::path path;
    TempDir() {
        std::string tmpl = (fs::temp_directory_path() / "floppo-XXXXXX").string();
        std::vector<char> buf(tmpl.begin(), tmpl.end());
        buf.push_back('\0');
        char* made = mkdtemp(buf.data());
        path = made ? fs::path(made) : fs::path();
    }
    ~TempDir() {
        std::error_code ec;
        fs::remove_all(path, ec);
    }
    fs::path operator/(const std::string& name) const { return path / name; }
};

inline std::string ReadFile(const fs::path& p) {
    std::ifstream in(p, std::ios::binary);
    std::ostringstream s;
    s << in.rdbuf();
    return s.str();
}

inline void WriteFile(const fs::path& p, const std::string& data) {
    std::ofstream out(p, std::ios::binary);
    out << data;
}

// Runs a shell command; returns its exit code (or -1).
inline int Shell(const std::string& command) {
    int status = std::system(command.c_str());
    if (status == -1 || !WIFEXITED(status)) return -1;
    return WEXITSTATUS(status);
}

// Runs a shell command; returns what it wrote to stdout.
inline std::string Capture(const std::string& command) {
    std::string out;
    if (FILE* p = popen(command.c_str(), "r")) {
        char buf[4096];
        size_t n;
        while ((n = fread(buf, 1, sizeof buf, p)) > 0) out.append(buf, n);
        pclose(p);
    }
    return out;
}

inline std::string Quote(const std::string& s) {
    std::string out = "'";
    for (char c : s) {
        if (c == '\'')
            out += "'\\''";
        else
            out += c;
    }
    return out + "'";
}

// The lines of a text, without their line ends.
inline std::vector<std::string> Lines(const std::string& text) {
    std::vector<std::string> out;
    std::istringstream in(text);
    for (std::string l; std::getline(in, l);) out.push_back(l);
    return out;
}

struct CliResult {
    int exitCode = -1;
    std::string out, err;
};

// Runs `floppothek ARGS` in dir as a process; collects what it writes to
// standard output and standard error. With input, standard input reads that
// text; env (e.g. "NAME=value ") goes ahead of the program on the shell line.
inline CliResult Cli(const fs::path& dir, const std::string& args, const std::optional<std::string>& input = {},
                     const std::string& env = "") {
    std::string stdinFrom;
    if (input) {
        WriteFile(dir / "stdin.txt", *input);
        stdinFrom = " <stdin.txt";
    }
    CliResult r;
    // The commands take their language from the locale: German unless a test asks.
    r.exitCode = Shell("cd " + Quote(dir.string()) + " && env -u LC_ALL -u LC_MESSAGES -u FLOPPOTHEK_LANG LANG=C.UTF-8 " +
                       env + Quote(FLOPPO_BINARY) + " " + args + stdinFrom +
                       " >cli-out.txt 2>cli-err.txt");
    r.out = ReadFile(dir / "cli-out.txt");
    r.err = ReadFile(dir / "cli-err.txt");
    return r;
}

struct RunResult {
    int exitCode = -1;
    std::string trace;   // the text trace (one line per text drawn)
    std::string errors;  // what the program wrote to standard error
    std::string output;  // what it wrote to standard output
};

// Runs the program headless in dir with the script's lines and extra options
// (e.g. "--drive-a image.img"); collects the trace and the output.
inline RunResult RunScript(const fs::path& dir, const std::string& script,
                           const std::string& extraOptions = "") {
    WriteFile(dir / "script.txt", script);
    std::string cmd = "cd " + Quote(dir.string()) + " && " + Quote(FLOPPO_BINARY) +
                      " --headless --script script.txt --trace-text trace.txt " + extraOptions +
                      " >stdout.txt 2>stderr.txt";
    RunResult r;
    r.exitCode = Shell(cmd);
    r.trace = ReadFile(dir / "trace.txt");
    r.errors = ReadFile(dir / "stderr.txt");
    r.output = ReadFile(dir / "stdout.txt");
    return r;
}

// The intake's keys for box BOX from drive A:, every other field of the form
// kept with Enter, up to the save dialog.
inline std::string KeptForm(const std::string& box) {
    std::string keys = "key Enter\nkey e\nkey a\ntype " + box + "\n";
    for (int i = 0; i < 10; ++i) keys += "key Enter\n";
    return keys;
}

// True when the trace holds a line "X Y COLOUR TEXT" exactly.
inline bool TraceHas(const std::string& trace, int x, int y, int colour, const std::string& text) {
    std::string line = std::to_string(x) + " " + std::to_string(y) + " " + std::to_string(colour) + " " + text;
    std::istringstream in(trace);
    std::string l;
    while (std::getline(in, l))
        if (l == line) return true;
    return false;
}

// True when some trace line's text (after X Y COLOUR) equals text.
inline bool TraceHasText(const std::string& trace, const std::string& text) {
    std::istringstream in(trace);
    std::string l;
    while (std::getline(in, l)) {
        size_t p = l.find(' ');
        if (p != std::string::npos) p = l.find(' ', p + 1);
        if (p != std::string::npos) p = l.find(' ', p + 1);
        if (p != std::string::npos && l.substr(p + 1) == text) return true;
    }
    return false;
}

// Compares a screenshot with tests/golden/NAME byte for byte. With
// FLOPPO_UPDATE_GOLDEN set in the environment it writes the picture there
// instead (look at every changed picture before committing it).
inline ::testing::AssertionResult MatchesGolden(const std::string& shot, const std::string& name) {
    if (shot.empty()) return ::testing::AssertionFailure() << "no screenshot for " << name;
    fs::path golden = fs::path(FLOPPO_SOURCE_DIR) / "tests" / "golden" / name;
    if (std::getenv("FLOPPO_UPDATE_GOLDEN") != nullptr) {
        WriteFile(golden, shot);
        return ::testing::AssertionSuccess();
    }
    if (!fs::exists(golden)) return ::testing::AssertionFailure() << "missing golden " << golden;
    if (shot != ReadFile(golden)) return ::testing::AssertionFailure() << name << " differs from its golden picture";
    return ::testing::AssertionSuccess();
}

// Collects the text trace of the drawing done in-process between its
// construction and Stop().
class TraceCapture {
public:
    TraceCapture() : file_(std::tmpfile()) { SetTextTrace(file_); }
    ~TraceCapture() { Stop(); }
    TraceCapture(const TraceCapture&) = delete;
    TraceCapture& operator=(const TraceCapture&) = delete;

    std::string Stop() {
        if (file_ == nullptr) return text_;
        SetTextTrace(nullptr);
        std::fflush(file_);
        std::rewind(file_);
        char buf[4096];
        size_t n;
        while ((n = std::fread(buf, 1, sizeof buf, file_)) > 0) text_.append(buf, n);
        std::fclose(file_);
        file_ = nullptr;
        return text_;
    }

private:
    std::FILE* file_;
    std::string text_;
};

}  // namespace testkit
