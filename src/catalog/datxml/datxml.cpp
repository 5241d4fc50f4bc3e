// The DAT module (floppothek-dat.so): reads a DAT file's XML with expat, a
// piece at a time, and hands over each game as soon as its end tag is read,
// so that a DAT of hundreds of megabytes is never held whole. It calls
// nothing in the program but the two functions it is given.
#include <expat.h>

#include <cstring>
#include <string_view>

#include "catalog/datxml.h"

namespace catalog {

namespace {

struct Reader {
    XML_Parser parser = nullptr;
    DatXmlGameSink sink = nullptr;
    void* context = nullptr;
    int depth = 0;          // elements open
    bool inGame = false;
    int descriptionDepth = 0;   // > 0: inside the game's first <description>
    bool hadDescription = false;
    std::string description;
    DatXmlGame game;
    std::string error;      // a reason of our own to stop for
};

const char* Attribute(const XML_Char** atts, std::string_view name) {
    for (const XML_Char** a = atts; *a != nullptr; a += 2)
        if (name == a[0]) return a[1];
    return "";
}

void XMLCALL Start(void* data, const XML_Char* name, const XML_Char** atts) {
    Reader& r = *static_cast<Reader*>(data);
    std::string_view element = name;
    ++r.depth;
    if (r.depth == 1) {
        if (element != "datafile") {
            r.error = "not a DAT file (no <datafile> element)";
            XML_StopParser(r.parser, XML_FALSE);
        }
    } else if (r.depth == 2) {
        if (element == "game" || element == "machine") {
            r.inGame = true;
            r.game.name = Attribute(atts, "name");
            r.game.roms.clear();
            r.description.clear();
            r.hadDescription = false;
        }
    } else if (r.inGame && r.depth == 3) {
        if (element == "rom") {
            r.game.roms.push_back({Attribute(atts, "name"), Attribute(atts, "sha1"), Attribute(atts, "crc"),
                                   Attribute(atts, "size")});
        } else if (element == "description" && !r.hadDescription) {
            r.descriptionDepth = r.depth;
        }
    }
}

void XMLCALL End(void* data, const XML_Char*) {
    Reader& r = *static_cast<Reader*>(data);
    if (r.descriptionDepth == r.depth) {
        r.descriptionDepth = 0;
        r.hadDescription = true;
    }
    if (r.depth == 2 && r.inGame) {
        r.inGame = false;
        if (r.game.name.empty()) r.game.name = r.description;
        r.sink(r.context, r.game);
    }
    --r.depth;
}

void XMLCALL Text(void* data, const XML_Char* text, int len) {
    Reader& r = *static_cast<Reader*>(data);
    // The description's own text, as a name where the game has none.
    if (r.descriptionDepth != 0 && r.depth == r.descriptionDepth) r.description.append(text, static_cast<size_t>(len));
}

bool Read(DatXmlRead read, DatXmlGameSink sink, void* context, std::string& error) {
    Reader r;
    r.parser = XML_ParserCreate("UTF-8");
    if (r.parser == nullptr) {
        error = "out of memory";
        return false;
    }
    r.sink = sink;
    r.context = context;
    XML_SetUserData(r.parser, &r);
    XML_SetElementHandler(r.parser, Start, End);
    XML_SetCharacterDataHandler(r.parser, Text);
    bool ok = true;
    for (bool last = false; ok && !last;) {
        constexpr int Piece = 1 << 16;
        void* buffer = XML_GetBuffer(r.parser, Piece);
        if (buffer == nullptr) {
            error = "out of memory";
            ok = false;
            break;
        }
        long got = read(context, static_cast<char*>(buffer), Piece);
        if (got < 0) {
            error = "cannot be read";
            ok = false;
            break;
        }
        last = got == 0;
        if (XML_ParseBuffer(r.parser, static_cast<int>(got), last) != XML_STATUS_OK) {
            error = !r.error.empty() ? r.error
                                     : "not a DAT file (XML error at byte " +
                                           std::to_string(XML_GetCurrentByteIndex(r.parser)) + ": " +
                                           XML_ErrorString(XML_GetErrorCode(r.parser)) + ")";
            ok = false;
        }
    }
    XML_ParserFree(r.parser);
    return ok;
}

}  // namespace

}  // namespace catalog

extern "C" const catalog::DatXml FloppothekDatXml = {catalog::DatXmlVersion, catalog::Read};
