// Fuzzes the configuration file reader: the XML reader, then every value the
// loading reads (colours, note names, GUI settings, the driver's values, the
// panel entries' slots, colours and bounds, the MIDI devices), as far as it
// goes without a window.
#include "vantle_gui_config_read.h"
#include "vn_errors.h"
#include "vn_test_support.h"
#include "vn_utils.h"
#include "vn_xml.h"

#include <cstddef>
#include <cstdint>
#include <fstream>
#include <string>

namespace {

vn_test::TempFolder* folder = nullptr;
std::string configFile;

void readPanels(const Tvn_xml_node* panels) {
    if (!panels)
        return;
    std::int32_t position = 0;
    for (const auto& entry : panels->CHILD) {
        const std::int32_t i = position++;
        if (entry->TAG != "panel" || !vantle_gui_config::readPanelIndex(*entry, i))
            continue;
        vantle_gui_config::intAtt(*entry, "parent", "-1");
        vantle_gui_config::readColorIndex(*entry);
        for (const char* key : {"x", "y", "width", "height"})
            vantle_gui_config::intAtt(*entry, key, "0");
    }
}

void readMidi(const Tvn_xml_node* midi) {
    if (midi && midi->getAtt("enabled", "false") == "true")
        vantle_gui_config::intAtt(*midi, "driverIndex", "-1");
}

} // namespace

extern "C" int LLVMFuzzerInitialize(int*, char***) {
    folder = new vn_test::TempFolder;
    configFile = folder->path() + "Vantle_config.xml";
    vn_utils::vn_utils_init();
    vn_utils::LOGMODE.store(0);
    vn_utils::onPut.store(nullptr);
    return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    {
        std::ofstream file(configFile, std::ios::binary | std::ios::trunc);
        file.write(reinterpret_cast<const char*>(data), static_cast<std::streamsize>(size));
    }
    Tvn_xml xml;
    xml.loadFromFile(configFile);
    if (!xml.ROOT)
        return 0;
    const Tvn_xml_node& config = *xml.ROOT;
    Tvn_gui_settings settings;
    vantle_gui_config::setSettingsDefaults(settings);
    std::int32_t driverIndex = 0;
    std::uint16_t bufferSize = 512;
    // A value that does not convert or is out of range ends the loading, as
    // it does in the program.
    try {
        vantle_gui_config::loadColors(config.getChild("colors"));
        vantle_gui_config::loadScale(config.getChild("scale"));
        vantle_gui_config::readGuiSettings(settings, config.getChild("guiSettings"));
        if (const Tvn_xml_node* audioDriver = config.getChild("audioDriver"))
            vantle_gui_config::readDriverValues(*audioDriver, driverIndex, bufferSize);
        readPanels(config.getChild("panels"));
        readMidi(config.getChild("midiInput"));
        readMidi(config.getChild("midiOutput"));
    } catch (const Evn_error&) {
    }
    return 0;
}
