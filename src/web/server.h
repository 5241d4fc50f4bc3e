// floppothek serve: the web catalogue's pages served live from the catalogue
// (a diskette saved meanwhile shows at the next reload), the files of
// catalogued diskettes as downloads out of their images, labels and box
// listings as PDF, and a JSON API answering with the commands' own rows.
// Read-only. Nothing is served from the host's file system by path: every
// URL is one of a fixed set of routes over the catalogue.
#pragma once
#include <memory>
#include <string>
#include <utility>
#include <vector>

#include "web/pages.h"

namespace web {

// The API's answer: the command's JSON rows, or an error.
struct ApiAnswer {
    int status = 200;
    std::string body;     // JSON
};
// Runs `program COMMAND --format json --data DIR` with the parameters as the
// command's options (BOX of /api/list as its argument): the commands' own
// rows, in a process of their own.
ApiAnswer AnswerApi(const std::string& program, const std::string& dataDir, const std::string& command,
                    const std::vector<std::pair<std::string, std::string>>& params);

struct ServeOptions {
    std::string host = "127.0.0.1";
    int port = 8080;            // 0: any free port (see Server::Port)
    std::string dataDir;        // absolute
    SiteOptions site;
    std::string program;        // the floppothek executable the API runs its commands with
    int threads = 48;
    // How the API is answered (AnswerApi: given by the program, so that the
    // module finds it there).
    ApiAnswer (*api)(const std::string&, const std::string&, const std::string&,
                     const std::vector<std::pair<std::string, std::string>>&) = nullptr;
};

// The server itself lives in a module of its own, floppothek-serve.so (the
// HTTP library and, through it, TLS and compression libraries load only into
// `floppothek serve`); the tests link it in.
class Server {
public:
    virtual ~Server() = default;
    // Binds the address; "" or why not.
    virtual std::string Bind() = 0;
    virtual int Port() const = 0;
    // Answers requests until Stop (from another thread).
    virtual void Run() = 0;
    virtual void Stop() = 0;
};

// Raised whenever the module's table changes.
constexpr unsigned HttpModuleVersion = 1;
struct HttpModule {
    unsigned version;
    Server* (*make)(const ServeOptions& options);
};

// A server (the module loaded first), or nullptr and the reason in error.
std::unique_ptr<Server> MakeServer(const ServeOptions& options, std::string& error);

}  // namespace web

// The module's one exported symbol is `extern "C" const web::HttpModule FloppothekHttp`.
