#include "platform/module.h"
#include "web/server.h"

// Where the program has the server linked in (the tests), it is used
// directly; the program itself loads the module.
extern "C" const web::HttpModule FloppothekHttp __attribute__((weak));

namespace web {

std::unique_ptr<Server> MakeServer(const ServeOptions& options, std::string& error) {
    const HttpModule* module = &FloppothekHttp;
    if (module == nullptr)
        module = static_cast<const HttpModule*>(LoadModuleSymbol("floppothek-serve.so", "FloppothekHttp", "web server", error));
    if (module == nullptr) return nullptr;
    if (module->version != HttpModuleVersion) {
        error = "the web server module floppothek-serve.so belongs to another build of the program";
        return nullptr;
    }
    return std::unique_ptr<Server>(module->make(options));
}

}  // namespace web
