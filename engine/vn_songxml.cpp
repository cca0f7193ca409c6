// The song's own XML format (.vantle).
#include "vn_song.h"
#include "vn_utils.h"
#include "vn_xml.h"

void Tvn_song::fromVantleFile(const std::string& filName) {
    Tvn_xml xml;
    xml.loadFromFile(filName);
    if (!xml.ROOT || xml.ROOT->TAG.empty()) {
        vn_utils::put(66, "Tvn_song.fromFile: The file [" + filName + "] holds no XML root element!");
        return;
    }
    fromXML(*xml.ROOT);
}

void Tvn_song::fromXML(const Tvn_xml_node&) { vn_song::notBuiltYet("fromXML", "song element"); }
