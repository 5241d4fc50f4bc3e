// The DAT module (floppothek-dat.so): reads a DAT file's XML with pugixml
// into plain games and roms. It calls nothing in the program.
#include <pugixml.hpp>

#include <string_view>

#include "catalog/datxml.h"

namespace catalog {

namespace {

bool Read(const void* data, size_t size, std::vector<DatXmlGame>& games, std::string& error) {
    pugi::xml_document doc;
    pugi::xml_parse_result parsed = doc.load_buffer(data, size);
    if (!parsed) {
        error = "not a DAT file (XML error at byte " + std::to_string(parsed.offset) + ": " + parsed.description() + ")";
        return false;
    }
    pugi::xml_node root = doc.child("datafile");
    if (!root) {
        error = "not a DAT file (no <datafile> element)";
        return false;
    }
    for (pugi::xml_node game : root.children()) {
        std::string_view kind = game.name();
        if (kind != "game" && kind != "machine") continue;
        DatXmlGame g;
        g.name = game.attribute("name").as_string();
        if (g.name.empty()) g.name = game.child_value("description");
        for (pugi::xml_node rom : game.children("rom"))
            g.roms.push_back({rom.attribute("name").as_string(), rom.attribute("sha1").as_string(),
                              rom.attribute("crc").as_string(), rom.attribute("size").as_string()});
        games.push_back(std::move(g));
    }
    return true;
}

}  // namespace

}  // namespace catalog

extern "C" const catalog::DatXml FloppothekDatXml = {catalog::DatXmlVersion, catalog::Read};
