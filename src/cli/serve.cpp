// floppothek serve: the web catalogue live over HTTP.
#include <atomic>
#include <thread>

#include "cli/common.h"
#include "platform/hostfs.h"
#include "platform/paths.h"
#include "platform/system.h"
#include "web/server.h"

namespace cli {

void AddLangOption(CLI::App& app, web::Lang& lang);   // publish.cpp
void AddDatOption(CLI::App& app, std::vector<std::string>& dats);
std::string LoadDats(const std::vector<std::string>& dats, web::SiteOptions& options);

int RunServe(int argc, char** argv) {
    CLI::App app("Serves the catalogue's web pages live (a diskette read in meanwhile shows at the\n"
                 "next reload), each file of a diskette read from an image as a download (while\n"
                 "the image is where it was and unchanged, as for extract), labels and box\n"
                 "listings as PDF, and a JSON API with the rows of the commands: /api/find\n"
                 "(?name= ?ext= ?path= ?box=BOX/NUMBER), /api/list (?box=BOX or BOX/NUMBER),\n"
                 "/api/dupes, /api/report. Read-only. Listens on 127.0.0.1:8080 unless --listen\n"
                 "names another address; ends on Ctrl+C or SIGTERM.",
                 "floppothek serve");
    std::string dataDir, listen = "127.0.0.1:8080";
    web::ServeOptions options;
    app.add_option("--listen", listen, "address and port, e.g. 0.0.0.0:8080 or [::1]:8080")->type_name("ADDRESS:PORT");
    app.add_option("--title", options.site.title, "the site's title (default Floppothek)")->type_name("TEXT");
    std::vector<std::string> dats;
    AddLangOption(app, options.site.lang);
    AddDatOption(app, dats);
    AddDataOption(app, dataDir);
    // A negative result means parsing went on; any other value is the exit code to return at once.
    if (int rc = Parse(app, argc, argv); rc >= 0) return rc;
    // An empty result means the DAT files loaded.
    if (std::string err = LoadDats(dats, options.site); !err.empty()) return Fail("serve", ExitNoCatalogue, err);

    // Splitting at the last colon keeps IPv6 addresses whole. "[::1]:8080" gives the host "[::1]",
    // which the next step turns into "::1", and the port "8080".
    size_t colon = listen.rfind(':');
    if (colon == std::string::npos || colon + 1 == listen.size())
        return Fail("serve", ExitUsage, "--listen takes ADDRESS:PORT, e.g. 127.0.0.1:8080");
    options.host = listen.substr(0, colon);
    if (options.host.size() >= 2 && options.host.front() == '[' && options.host.back() == ']')
        options.host = options.host.substr(1, options.host.size() - 2);
    try {
        size_t used = 0;
        // std::stoi skips leading whitespace and stops at the first non-digit, so used is checked
        // against the text's length: "8080x" parses 4 of 5 characters and is refused. Its own
        // invalid_argument and out_of_range exceptions land in the same catch.
        options.port = std::stoi(listen.substr(colon + 1), &used);
        if (used != listen.size() - colon - 1 || options.port < 0 || options.port > 65535) throw std::out_of_range("");
    } catch (const std::exception&) {
        return Fail("serve", ExitUsage, "--listen: no port in " + listen);
    }

    DataDir data;   // checks the catalogue once before listening
    if (std::string err = data.Open(dataDir); !err.empty()) return Fail("serve", ExitNoCatalogue, err);
    options.dataDir = data.Path();
    options.program = ExecutableDir() + "/floppothek";
    options.api = web::AnswerApi;
    std::string why;
    // Returns null, with the reason in why, when no server can be made.
    std::unique_ptr<web::Server> made = web::MakeServer(options, why);
    if (!made) return Fail("serve", 6, why);
    web::Server& server = *made;
    if (std::string err = server.Bind(); !err.empty()) return Fail("serve", ExitRefused, err);
    // The address is printed as given, brackets included, with the port the bound server reports
    // rather than the parsed one.
    std::printf("Serving %s on http://%s:%d/\n", ShownText(options.dataDir).c_str(),
                listen.substr(0, colon).c_str(), server.Port());
    std::fflush(stdout);

    hostfs::IgnoreBrokenPipes();
    InstallTerminationHandlers();
    std::atomic<bool> running = true;
    // Polls for a termination request every 200 ms, then stops the server so that Run returns.
    // Setting running to false after Run lets the thread end when Run returns some other way. It
    // is joined before the locals it captures by reference go away.
    std::thread watch([&] {
        while (running && !TerminationRequested()) platform::SleepMs(200);
        server.Stop();
    });
    server.Run();
    running = false;
    watch.join();
    return ExitOk;
}

}  // namespace cli
