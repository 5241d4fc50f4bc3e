/*
 * Serves the catalogue over plain HTTP. Each request first takes the current Snapshot from
 * State::Current, which rereads the data folder only when a watched file's stamp changed. A route
 * handler then builds a page, picture, PDF, download or API answer from that snapshot. Pages are
 * made with the live flag set, so they carry PDF and download links. PDFs are drawn one at a time
 * from the same printer streams used for labels and box listings. Downloads are read back out of
 * the disk image and refused unless its SHA-1 still matches the stored one.
 */
#include "web/server.h"

// The HTTP library is used here only. Its TLS and compression parts are
// left out: the server speaks plain HTTP and is put behind a proxy for more.
#include <httplib.h>

#include <cstdio>
#include <ctime>
#include <mutex>
#include <set>

#include "media/tree.h"
#include "platform/fileio.h"
#include "platform/system.h"
#include "render/document.h"

namespace web {

namespace {

// The catalogue as read at a moment, with the stamps of its files then:
// when none of them changed, the next request is answered from it.
struct Snapshot {
    // Snapshots are held by shared_ptr, so a request keeps its own snapshot alive while a newer
    // one replaces it in State.
    Catalogue catalogue;
    // One entry per watched file, in StampsOf's order. An empty optional is compared like any
    // stamp, so going between having and not having a stamp also counts as a change.
    std::vector<std::optional<platform::FileStamp>> stamps;
    // Guards the build of report in ReportOf, which happens at most once per snapshot, on first
    // need.
    std::once_flag reportOnce;
    Report report;
    // The sender address from the catalogue. It is printed on labels and box listings.
    std::string address;
};

std::vector<std::optional<platform::FileStamp>> StampsOf(const std::string& dir) {
    std::vector<std::optional<platform::FileStamp>> s;
    // The order is fixed because Current compares these vectors element by element.
    for (const char* name : {"ARCHDSK.DAT", "inh.dat", "floppothek.db", "floppothek.db-wal", "DISK.CFG"})
        s.push_back(platform::StampOf(dir + "/" + name));
    return s;
}

// Turns a number shown in a URL, counted from 1, into a record index counted from 0. With 40
// disks, "12" gives 11, while "0" and "41" give nothing. The routes let only one to nine digits
// reach here, so the value stays within uint32_t.
std::optional<uint32_t> RecordOf(const std::string& shown, size_t count) {
    if (shown.empty() || shown.size() > 9) return std::nullopt;
    uint32_t n = static_cast<uint32_t>(std::stoul(shown));
    if (n == 0 || n > count) return std::nullopt;
    return n - 1;
}

// Sends a plain-text answer with a trailing newline. It also sets Content-Type, so Page leaves the
// type as it is.
void Reply(httplib::Response& res, int status, const std::string& message) {
    res.status = status;
    res.set_content(message + "\n", "text/plain; charset=utf-8");
}

// "YYYY-MM-DD HH:MM:SS" as an HTTP date (the diskette's time taken as UTC).
std::string HttpDate(const std::string& stamp) {
    // All six numbers must parse, or no header is sent. The tm is zero-initialised before parsing.
    std::tm t{};
    if (std::sscanf(stamp.c_str(), "%d-%d-%d %d:%d:%d", &t.tm_year, &t.tm_mon, &t.tm_mday, &t.tm_hour, &t.tm_min,
                    &t.tm_sec) != 6)
        return "";
    static const char* const Days[] = {"Sun", "Mon", "Tue", "Wed", "Thu", "Fri", "Sat"};
    static const char* const Months[] = {"Jan", "Feb", "Mar", "Apr", "May", "Jun",
                                         "Jul", "Aug", "Sep", "Oct", "Nov", "Dec"};
    // Day and month are checked before the name arrays are indexed. timegm normalises the result,
    // for example 31 February into March, and gmtime_r then supplies the weekday.
    if (t.tm_mon < 1 || t.tm_mon > 12 || t.tm_mday < 1 || t.tm_mday > 31) return "";
    // struct tm counts years from 1900 and months from 0, so "1993-04-07" becomes year 93, month
    // 3.
    t.tm_year -= 1900;
    t.tm_mon -= 1;
    std::time_t when = timegm(&t);
    std::tm u{};
    gmtime_r(&when, &u);
    char buf[40];
    std::snprintf(buf, sizeof buf, "%s, %02d %s %04d %02d:%02d:%02d GMT", Days[u.tm_wday], u.tm_mday, Months[u.tm_mon],
                  u.tm_year + 1900, u.tm_hour, u.tm_min, u.tm_sec);
    return buf;
}

// The download's name for the Content-Disposition header: an ASCII fallback
// and the whole name percent-encoded.
std::string Disposition(std::string_view name) {
    std::string ascii, encoded;
    // Each byte is handled on its own. "a b.txt" gives filename="a_b.txt" and
    // filename*=UTF-8''a%20b.txt, and a two-byte UTF-8 letter gives two underscores and two %XX
    // groups.
    for (unsigned char c : name) {
        bool plain = (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9') || c == '.' ||
                     c == '-' || c == '_';
        ascii += plain ? static_cast<char>(c) : '_';
        if (plain) {
            encoded += static_cast<char>(c);
        } else {
            char buf[4];
            std::snprintf(buf, sizeof buf, "%%%02X", c);
            encoded += buf;
        }
    }
    // An empty fallback, or one that is only "." or "..", is replaced so the fallback is never a
    // directory name.
    if (ascii.empty() || ascii == "." || ascii == "..") ascii = "_";
    return "attachment; filename=\"" + ascii + "\"; filename*=UTF-8''" + encoded;
}

// Column titles of the box listing. Their spacing lines up with the fields that Pad lays out in
// ListingStream.
std::string ListingHeading(Lang lang) {
    return lang == Lang::En ? "     Number   Name                 Version  Format   Disks          Description"
                            : "     Nummer   Name                 Version  Format   Diskzahl       Beschreibung";
}

// Pads with blanks up to width: before the text when left is true (right-aligned), after it
// otherwise. Longer text is kept whole. Pad("7", 3, true) gives "  7".
std::string Pad(std::string_view s, size_t width, bool left) {
    std::string out(s);
    if (out.size() < width) out.insert(left ? 0 : out.size(), width - out.size(), ' ');
    return out;
}

// The box listing's printer stream, as the print menu sends it.
std::string ListingStream(const std::vector<const DiskRecord*>& disks, std::string_view box,
                          std::string_view address, Lang lang) {
    // The rule bytes and every field below are written as stored, without Text conversion, so the
    // whole stream stays in the records' own encoding.
    std::string rule(85, '\xC4');
    std::string s = "\x1b@\x1b" "E\x0f\r\n\r\n     ";
    s += address;
    s += "\r\n  " + std::string(49, '\xC4') + "\r\n\r\n\x12\x0e";
    s += lang == Lang::En ? "               Diskette  directory" : "               Disketten - Verzeichnis";
    s += "\r\n\r\n\r\x1b" "E";
    // Writes the box heading. It runs once at the start and again after each break.
    auto heading = [&] {
        s += lang == Lang::En ? "     Diskette box  :  " : "     Disketten-Box :  ";
        s += box;
        s += "\r\n\r\n\r\n" + ListingHeading(lang) + "\r\n     " + rule + "\r\n\x1b" "F";
    };
    heading();
    int lines = 0;
    for (const DiskRecord* d : disks) {
        // After 56 disk lines, a break sequence is sent and the heading is repeated before the
        // next disk.
        if (++lines > 56) {
            s += "\x0c\x1b" "E\r\n\r\n";
            heading();
            lines = 0;
        }
        // The box is right-aligned in 3 columns and the number left-aligned: box "7", number "12"
        // gives "  7/12 ".
        std::string line = "     " + Pad(d->Box.View(), 3, true) + "/" + Pad(d->NumberInBox.View(), 3, false);
        line += "  " + Pad(d->ProgramName.View(), 20, false) + "   " + Pad(d->Version.View(), 4, false);
        std::string format = Pad(d->Format.View(), 5, false);
        line += "   " + format;
        // The format is compared after padding to 5, so only these four sizes get a KB or MB unit.
        if (format == "360  " || format == "720  ") line += "KB   ";
        else if (format == "1.2  " || format == "1.44 ") line += "MB   ";
        line += Pad(d->DiskOfSet.View(), 6, false) + " ";
        std::string_view remark = d->Remark1.View();
        // Long remarks are shortened so the line fits the listing's width.
        line += remark.size() > 34 ? remark.substr(0, 33) : remark;
        s += line + "\r\n";
    }
    return s + "\x0c";
}

// All of the server's data lives in State behind a unique_ptr, so the State that the handlers
// capture by reference keeps one fixed address.
class HttpServer : public Server {
public:
    explicit HttpServer(ServeOptions options);
    ~HttpServer() override;
    std::string Bind() override;
    int Port() const override;
    void Run() override;
    void Stop() override;

private:
    struct State;
    std::unique_ptr<State> state_;
};

struct HttpServer::State {
    ServeOptions o;
    httplib::Server http;
    std::mutex snapshotLock;
    // Replaced only under snapshotLock. Handlers copy the shared_ptr and use their copy without
    // holding the lock.
    std::shared_ptr<Snapshot> snapshot;
    std::mutex imageLock;    // one download read out of an image at a time
    std::mutex drawingLock;  // one PDF drawn at a time
    // Loaded by the first PDF request and then kept; guarded by drawingLock.
    std::unique_ptr<render::Fonts> fonts;

    // The catalogue as it is now: read again when one of its files changed.
    std::shared_ptr<Snapshot> Current(std::string& error) {
        // The lock is held through Open, so requests arriving after a change wait for one reread
        // instead of each opening the catalogue.
        std::lock_guard<std::mutex> hold(snapshotLock);
        auto stamps = StampsOf(o.dataDir);
        if (snapshot && snapshot->stamps == stamps) return snapshot;
        auto fresh = std::make_shared<Snapshot>();
        fresh->stamps = stamps;
        error = fresh->catalogue.Open(o.dataDir);
        // On failure the previous snapshot stays stored and this request gets nothing. The next
        // request tries the reread again.
        if (!error.empty()) return nullptr;
        fresh->address = fresh->catalogue.Address();
        snapshot = fresh;
        return snapshot;
    }

    const Report& ReportOf(Snapshot& s) {
        // Concurrent first callers on one snapshot wait for the single build. Each new snapshot
        // builds its own report.
        std::call_once(s.reportOnce, [&] { MakeReport(s.catalogue, {}, s.report); });
        return s.report;
    }

    // Runs a page maker over the current catalogue.
    template <class Make>
    void Page(httplib::Response& res, const char* type, Make make) {
        std::string error;
        std::shared_ptr<Snapshot> s = Current(error);
        if (!s) return Reply(res, 503, "the catalogue cannot be read: " + error);
        make(*s, res);
        // A maker that set no status leaves -1 or 0 here and so gets 200. A maker that called
        // Reply keeps its error status.
        if (res.status == -1 || res.status == 0) res.status = 200;
        // Set only when the maker set no type, so the text/plain from a Reply survives on errors.
        if (res.get_header_value("Content-Type").empty()) res.set_header("Content-Type", type);
    }

    void Api(const httplib::Request& req, httplib::Response& res, const std::string& command,
             const std::set<std::string>& allowed) {
        std::vector<std::pair<std::string, std::string>> params;
        for (const auto& [key, value] : req.params) {
            // Any parameter outside the command's allowed set fails the whole request with 400
            // before the API is called.
            if (!allowed.count(key)) return Reply(res, 400, "unknown parameter: " + key);
            params.emplace_back(key, value);
        }
        if (o.api == nullptr) return Reply(res, 500, "no API");
        // The API function receives the program and the data folder, and answers with its own
        // status and JSON body.
        ApiAnswer answer = o.api(o.program, o.dataDir, command, params);
        res.status = answer.status;
        res.set_content(answer.body, "application/json; charset=utf-8");
    }

    void Download(Snapshot& s, uint32_t record, uint32_t seq, httplib::Response& res) {
        const Diskette& d = s.catalogue.Disks()[record];
        // Without a stored SHA-1 the image cannot be checked, so no download is given. The
        // diskette page hides the link under the same condition.
        if (!d.details || d.details->sha1.empty())
            return Reply(res, 404, "this diskette was not read from an image that can be checked");
        FileReader reader(s.catalogue);
        std::optional<FileView> file;
        // The file is found by its sequence number among the stored files; if several match, the
        // last one wins.
        for (FileView& f : reader.FilesOf(record))
            if (f.stored && f.file.seq == seq) file = std::move(f);
        // Entries with attribute bit 0x10 set, which the diskette page shows as folders, have no
        // content to send.
        if (!file || (file->file.attr & 0x10)) return Reply(res, 404, "no such file");
        const std::string& source = d.details->source;
        // Only the part of the source before the first '#' is checked as a path; the whole source
        // goes to ReadTreeAndFile.
        if (!platform::FileExists(source.substr(0, source.find('#'))))
            return Reply(res, 410, "the image " + source + " is no longer there");
        std::variant<std::vector<uint8_t>, media::TreeError> bytes;
        std::variant<media::DisketteTree, media::TreeError> tree;
        {
            // The tree and the file's bytes are read together under the lock. The path is
            // converted back to CP437 for the lookup.
            std::lock_guard<std::mutex> hold(imageLock);
            tree = media::ReadTreeAndFile(source, Utf8ToCp437(file->file.path), bytes);
        }
        if (auto* err = std::get_if<media::TreeError>(&tree))
            return Reply(res, 410, "the image cannot be read: " + err->message);
        // The tree's SHA-1 is checked before the bytes are used, so a changed image cannot deliver
        // a file other than the one the catalogue lists.
        if (std::get<media::DisketteTree>(tree).sha1 != d.details->sha1)
            return Reply(res, 410, "the image has changed since the diskette was read in (SHA-1 differs)");
        if (auto* err = std::get_if<media::TreeError>(&bytes))
            return Reply(res, 410, "the file cannot be read: " + err->message);
        const std::vector<uint8_t>& content = std::get<std::vector<uint8_t>>(bytes);
        // The download name prefers the long path, keeping only its last backslash-separated part.
        std::string name(BaseName(file->extra.longPath.empty() ? file->file.path : file->extra.longPath));
        res.status = 200;
        res.set_header("Content-Disposition", Disposition(name));
        // The header is sent only when the stored date parses; see HttpDate.
        if (std::string when = HttpDate(file->file.modified); !when.empty()) res.set_header("Last-Modified", when);
        res.set_content(std::string(content.begin(), content.end()), "application/octet-stream");
    }

    void Pdf(const std::string& stream, httplib::Response& res) {
        // Font loading, drawing and the temporary file all happen under this one lock.
        std::lock_guard<std::mutex> hold(drawingLock);
        std::string error;
        // A failed load leaves fonts empty, so the next PDF request tries loading again.
        if (!fonts) fonts = render::Fonts::Load(error);
        if (!fonts) return Reply(res, 503, "no PDF drawing: " + error);
        std::FILE* tmp = std::tmpfile();
        if (tmp == nullptr) return Reply(res, 500, "no temporary file");
        // Lays the printer stream out on A4 and draws it into the temporary file, which is then
        // read back whole into memory.
        error = render::WritePdf(render::LayOut(stream, render::Paper::A4), render::Paper::A4, *fonts, tmp);
        std::string pdf;
        if (error.empty()) {
            std::fflush(tmp);
            std::rewind(tmp);
            char buf[1 << 16];
            size_t n;
            while ((n = std::fread(buf, 1, sizeof buf, tmp)) > 0) pdf.append(buf, n);
        }
        // The file is closed on both paths; after an error, anything read is discarded.
        std::fclose(tmp);
        if (!error.empty()) return Reply(res, 500, error);
        res.status = 200;
        res.set_content(pdf, "application/pdf");
    }
};

HttpServer::HttpServer(ServeOptions options) : state_(std::make_unique<State>()) {
    state_->o = std::move(options);
    State& st = *state_;
    httplib::Server& h = st.http;
    int threads = st.o.threads;
    // Requests are handled by a pool of o.threads workers.
    h.new_task_queue = [threads] { return new httplib::ThreadPool(static_cast<size_t>(threads)); };
    h.set_read_timeout(5, 0);
    h.set_write_timeout(10, 0);
    h.set_keep_alive_timeout(2);
    h.set_keep_alive_max_count(100);
    // Every route is a GET, so request bodies beyond 64 KiB are refused.
    h.set_payload_max_length(64 * 1024);
    // Added to every response. The policy allows only the site's own scripts, styles and images,
    // plus inline styles such as the indents on the diskette page.
    h.set_default_headers({{"X-Content-Type-Options", "nosniff"},
                           {"Content-Security-Policy", "default-src 'self'; style-src 'self' 'unsafe-inline'; img-src 'self'"}});
    // The pages get live set, which turns on PDF links, download links and the server-backed
    // search.
    const SiteOptions site = [&] {
        SiteOptions s = st.o.site;
        s.live = true;
        return s;
    }();

    // Handlers capture State by reference and site by value. The destructor stops the server
    // before State goes away.
    auto index = [&st, site](const httplib::Request&, httplib::Response& res) {
        st.Page(res, "text/html; charset=utf-8", [&](Snapshot& s, httplib::Response& r) {
            r.body = IndexPage(s.catalogue, st.ReportOf(s), site);
        });
    };
    h.Get("/", index);
    h.Get("/index.html", index);
    h.Get("/search.html", [site](const httplib::Request&, httplib::Response& res) {
        res.set_content(SearchPage(site), "text/html; charset=utf-8");
    });
    h.Get("/search.js", [](const httplib::Request&, httplib::Response& res) {
        res.set_content(SearchScript, "text/javascript; charset=utf-8");
    });
    h.Get("/style.css", [](const httplib::Request&, httplib::Response& res) {
        res.set_content(StyleSheet, "text/css; charset=utf-8");
    });
    // The URL carries the BoxId form of the name. Each box's name is turned into its id and
    // compared; the first match in BoxesOf order is served.
    h.Get(R"(/box/([A-Za-z0-9_-]{1,32})\.html)", [&st, site](const httplib::Request& req, httplib::Response& res) {
        st.Page(res, "text/html; charset=utf-8", [&](Snapshot& s, httplib::Response& r) {
            for (const std::string& box : BoxesOf(s.catalogue))
                if (BoxId(Text(box)) == req.matches[1].str()) {
                    r.body = BoxPage(s.catalogue, box, site);
                    return;
                }
            Reply(r, 404, "no such box");
        });
    });
    h.Get(R"(/disk/([0-9]{1,9})\.html)", [&st, site](const httplib::Request& req, httplib::Response& res) {
        st.Page(res, "text/html; charset=utf-8", [&](Snapshot& s, httplib::Response& r) {
            // "/disk/12.html" gives record 11, the twelfth diskette.
            auto record = RecordOf(req.matches[1].str(), s.catalogue.Disks().size());
            if (!record) return Reply(r, 404, "no such diskette");
            FileReader reader(s.catalogue);
            r.body = DiskettePage(s.catalogue.Disks()[*record], reader.FilesOf(*record), site);
        });
    });
    h.Get(R"(/label/([0-9]{1,9})\.svg)", [&st](const httplib::Request& req, httplib::Response& res) {
        st.Page(res, "image/svg+xml", [&](Snapshot& s, httplib::Response& r) {
            auto record = RecordOf(req.matches[1].str(), s.catalogue.Disks().size());
            if (!record) return Reply(r, 404, "no such diskette");
            // The label uses the snapshot's address converted with Text, the same address the PDF
            // label prints.
            r.body = LabelSvg(s.catalogue.Disks()[*record].disk, Text(s.address));
        });
    });
    // PDF routes do not go through Page. They fetch the snapshot directly, and Pdf sets status and
    // type itself.
    h.Get(R"(/pdf/label/([0-9]{1,9})\.pdf)", [&st](const httplib::Request& req, httplib::Response& res) {
        std::string stream, error;
        std::shared_ptr<Snapshot> s = st.Current(error);
        if (!s) return Reply(res, 503, "the catalogue cannot be read: " + error);
        auto record = RecordOf(req.matches[1].str(), s->catalogue.Disks().size());
        if (!record) return Reply(res, 404, "no such diskette");
        st.Pdf(LabelStream(s->catalogue.Disks()[*record].disk, s->address), res);
    });
    h.Get(R"(/pdf/box/([A-Za-z0-9_-]{1,32})\.pdf)", [&st, site](const httplib::Request& req, httplib::Response& res) {
        std::string error;
        std::shared_ptr<Snapshot> s = st.Current(error);
        if (!s) return Reply(res, 503, "the catalogue cannot be read: " + error);
        for (const std::string& box : BoxesOf(s->catalogue)) {
            if (BoxId(Text(box)) != req.matches[1].str()) continue;
            std::vector<const DiskRecord*> disks;
            // Collects the box's disks in catalogue order, unlike the box page, which sorts them
            // by number.
            for (const Diskette& d : s->catalogue.Disks())
                if (d.disk.Box == box) disks.push_back(&d.disk);
            return st.Pdf(ListingStream(disks, box, s->address, site.lang), res);
        }
        Reply(res, 404, "no such box");
    });
    // The last path segment is only the file's name for the browser. The file is chosen by record
    // and sequence number.
    h.Get(R"(/file/([0-9]{1,9})/([0-9]{1,9})/[^/]*)", [&st](const httplib::Request& req, httplib::Response& res) {
        std::string error;
        std::shared_ptr<Snapshot> s = st.Current(error);
        if (!s) return Reply(res, 503, "the catalogue cannot be read: " + error);
        auto record = RecordOf(req.matches[1].str(), s->catalogue.Disks().size());
        if (!record) return Reply(res, 404, "no such diskette");
        // The regex limits the sequence number to nine digits, so stoul stays within uint32_t.
        st.Download(*s, *record, static_cast<uint32_t>(std::stoul(req.matches[2].str())), res);
    });
    h.Get("/goto", [&st](const httplib::Request& req, httplib::Response& res) {
        std::string error;
        std::shared_ptr<Snapshot> s = st.Current(error);
        if (!s) return Reply(res, 503, "the catalogue cannot be read: " + error);
        // The parameters arrive as UTF-8 and are converted to CP437, the form the records store,
        // before comparing. The redirect goes to the first diskette with that box and number.
        std::string box = Utf8ToCp437(req.get_param_value("box")), number = Utf8ToCp437(req.get_param_value("number"));
        for (const Diskette& d : s->catalogue.Disks())
            if (d.disk.Box == box && d.disk.NumberInBox == number) return res.set_redirect(DiskPage(d.record));
        Reply(res, 404, "no such diskette");
    });
    h.Get("/api/find", [&st](const httplib::Request& req, httplib::Response& res) {
        // Each API route lists the parameters its command accepts; dupes and report take none.
        st.Api(req, res, "find", {"name", "ext", "path", "box"});
    });
    h.Get("/api/list", [&st](const httplib::Request& req, httplib::Response& res) {
        st.Api(req, res, "list", {"box"});
    });
    h.Get("/api/dupes", [&st](const httplib::Request& req, httplib::Response& res) { st.Api(req, res, "dupes", {}); });
    h.Get("/api/report", [&st](const httplib::Request& req, httplib::Response& res) { st.Api(req, res, "report", {}); });
    // An error response with no body, such as for an unmatched path, gets the bare status number
    // as text.
    h.set_error_handler([](const httplib::Request&, httplib::Response& res) {
        if (res.body.empty()) res.set_content(std::to_string(res.status) + "\n", "text/plain; charset=utf-8");
    });
}

std::string HttpServer::Bind() {
    State& st = *state_;
    // Port 0 asks for any free port and stores the one chosen. A fixed port is kept when binding
    // succeeds, and either failure gives -1.
    int port = st.o.port == 0 ? st.http.bind_to_any_port(st.o.host.c_str())
                              : (st.http.bind_to_port(st.o.host.c_str(), st.o.port) ? st.o.port : -1);
    if (port < 0) return "cannot listen on " + st.o.host + ":" + std::to_string(st.o.port);
    st.o.port = port;
    return "";
}

// Stopping here ends Run's listen loop before State and the handlers that refer to it are
// destroyed.
HttpServer::~HttpServer() { Stop(); }
int HttpServer::Port() const { return state_->o.port; }
// Blocks, serving requests until Stop is called. Bind must have succeeded first.
void HttpServer::Run() { state_->http.listen_after_bind(); }
void HttpServer::Stop() { state_->http.stop(); }

// The caller owns the returned server.
Server* MakeHttpServer(const ServeOptions& options) { return new HttpServer(options); }

}  // namespace

}  // namespace web

// Exported with default visibility under a fixed name, so a loader can find the module table
// holding the version and the factory.
extern "C" __attribute__((visibility("default"))) const web::HttpModule FloppothekHttp = {web::HttpModuleVersion,
                                                                                          web::MakeHttpServer};
