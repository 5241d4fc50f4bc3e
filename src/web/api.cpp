/*
 * Answers a web API request by running the program itself as a child process: the command comes
 * first, then JSON output and the data directory. The child's standard output goes back as the
 * reply. Each parameter becomes one --key=value argument, except list's box, which follows -- as a
 * positional argument.
 */
#include "platform/subprocess.h"
#include "web/html.h"
#include "web/server.h"

namespace web {

ApiAnswer AnswerApi(const std::string& program, const std::string& dataDir, const std::string& command,
                    const std::vector<std::pair<std::string, std::string>>& params) {
    auto error = [](int status, std::string message) {
        while (!message.empty() && message.back() == '\n') message.pop_back();
        return ApiAnswer{status, "{\"error\":" + JsString(message) + "}\n"};
    };
    std::vector<std::string> args = {program, command, "--format", "json", "--data", dataDir};
    std::string positional;
    for (const auto& [key, value] : params) {
        if (value.find('\0') != std::string::npos) return error(400, "a parameter holds a NUL byte");
        if (command == "list" && key == "box") positional = value;
        else args.push_back("--" + key + "=" + value);   // one argument: a value may begin with '-'
    }
    if (!positional.empty()) {
        args.push_back("--");
        args.push_back(positional);
    }
    // Passes a limit of 120000 ms and an output size of 512 << 20 bytes (512 MiB).
    platform::ProcessResult run = platform::RunProcess(args, 120000, size_t(512) << 20);
    // Nothing found is an empty list (list names the missing diskette on stderr only).
    if (run.exitCode == 0 || run.exitCode == 1)
        return ApiAnswer{200, run.out.empty() ? std::string("[]\n") : run.out};
    std::string message = run.timedOut ? "the command took too long" : run.err.empty() ? "the command failed" : run.err;
    // Exit code 2 gives 400 and 3 gives 503. Any other code gives 500, with stderr, trailing
    // newlines removed, as the message.
    return error(run.exitCode == 2 ? 400 : run.exitCode == 3 ? 503 : 500, message);
}

}  // namespace web
