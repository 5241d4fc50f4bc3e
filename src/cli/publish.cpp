// floppothek publish: the catalogue as a static web site.
#include <cstdlib>

#include "cli/common.h"
#include "web/publish.h"

namespace cli {

// --lang de|en, default the program's language (FLOPPOTHEK_LANG, else German).
void AddLangOption(CLI::App& app, web::Lang& lang) {
    // The environment only chooses the default: exactly en selects English, any other value or
    // none German; --lang overrides it.
    const char* env = std::getenv("FLOPPOTHEK_LANG");
    lang = env != nullptr && std::string_view(env) == "en" ? web::Lang::En : web::Lang::De;
    // CheckedTransformer accepts only the keys de and en and stores the matching enum value; the
    // empty description keeps the mapping out of the help text.
    static const std::map<std::string, web::Lang> Langs = {{"de", web::Lang::De}, {"en", web::Lang::En}};
    app.add_option("--lang", lang, "language of the pages: de or en (default German, or FLOPPOTHEK_LANG)")
        ->type_name("LANG")
        ->transform(CLI::CheckedTransformer(Langs).description(""));
}

// --dat FILE...: the DATs the diskette pages name their match from.
void AddDatOption(CLI::App& app, std::vector<std::string>& dats) {
    // expected(1, -1) lets --dat take one or more files, e.g. --dat a.dat b.dat.
    app.add_option("--dat", dats, "DAT files: each diskette page names its image's entry")->type_name("FILE")->expected(1, -1);
}

// The DATs read; "" or the message.
std::string LoadDats(const std::vector<std::string>& dats, web::SiteOptions& options) {
    // With no DATs options.dat stays unset.
    if (dats.empty()) return "";
    auto index = std::make_shared<catalog::DatIndex>();
    // Stops at the first file that fails to load and returns its message; options.dat is then not
    // set.
    for (const std::string& d : dats)
        if (auto err = index->Load(d)) return *err;
    options.dat = index;
    return "";
}

int RunPublish(int argc, char** argv) {
    CLI::App app("Writes the catalogue as a static web site into OUTDIR: a start page with the\n"
                 "counts, a page per box and per diskette (every field, the source, SHA-1, the\n"
                 "file tree, the label as a picture), and a search that runs in the browser.\n"
                 "Open OUTDIR/index.html directly or copy the folder to any web space. A second\n"
                 "run rewrites only the files that changed and removes those of diskettes that\n"
                 "are gone.",
                 "floppothek publish");
    std::string dataDir, outDir;
    web::SiteOptions options;
    app.add_option("outdir", outDir, "the folder to write (made when missing)")->type_name("OUTDIR")->required();
    app.add_option("--title", options.title, "the site's title (default Floppothek)")->type_name("TEXT");
    std::vector<std::string> dats;
    AddLangOption(app, options.lang);
    AddDatOption(app, dats);
    AddDataOption(app, dataDir);
    if (int rc = Parse(app, argc, argv); rc >= 0) return rc;
    // A DAT that fails to load ends the command before anything is written to OUTDIR.
    if (std::string err = LoadDats(dats, options); !err.empty()) return Fail("publish", ExitNoCatalogue, err);

    std::error_code ec;
    // Made absolute and normalised so the summary line shows the full path; the error_code
    // overload keeps a failure from throwing.
    std::filesystem::path out = std::filesystem::absolute(outDir, ec).lexically_normal();
    web::PublishStats stats;
    std::string err = web::Publish(dataDir, out.string(), options, stats);
    if (!err.empty())
        return Fail("publish", err.rfind("cannot write", 0) == 0 || err.rfind("cannot make", 0) == 0 ? ExitWriteFailed
                                                                                                   : ExitNoCatalogue,
                    err);
    std::printf("%zu diskettes, %zu files: %zu written, %zu unchanged, %zu removed (%s)\n", stats.diskettes,
                stats.files, stats.written, stats.unchanged, stats.removed, ShownText(out.string()).c_str());
    return ExitOk;
}

}  // namespace cli
