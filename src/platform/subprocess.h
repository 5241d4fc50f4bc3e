// Runs a program (no shell) and collects what it writes: for the web
// server's API, which answers with the commands' own rows.
#pragma once
#include <string>
#include <vector>

namespace platform {

struct ProcessResult {
    int exitCode = -1;        // -1: it could not be started, was killed or ended by a signal
    std::string out, err;     // standard output and standard error
    bool timedOut = false;
};

// Starts arguments[0] with the arguments (standard input from /dev/null),
// reads its output until it ends, and waits for it. A program still running
// after timeoutMs is killed (timedOut). Output beyond maxBytes is cut and the
// program killed (exitCode -1).
ProcessResult RunProcess(const std::vector<std::string>& arguments, int timeoutMs, size_t maxBytes);

}  // namespace platform
