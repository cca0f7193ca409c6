// Fuzzes the configuration file reader: the XML reader, then the sections read
// without a window (colours, note names, GUI settings), and every attribute of
// the driver, panel and MIDI sections through the integer conversion.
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

void convertEveryAttribute(const Tvn_xml_node* section) {
    if (!section)
        return;
    for (const auto& att : section->ATT) {
        try {
            vantle_gui_config::toInteger(att.VALUE);
        } catch (const EConvertError&) {
        }
    }
    for (const auto& child : section->CHILD)
        convertEveryAttribute(child.get());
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
    // A value that does not convert or is out of range ends the loading, as
    // it does in the program.
    try {
        vantle_gui_config::loadColors(config.getChild("colors"));
        vantle_gui_config::loadScale(config.getChild("scale"));
        vantle_gui_config::readGuiSettings(settings, config.getChild("guiSettings"));
    } catch (const Evn_error&) {
    }
    for (const char* section : {"audioDriver", "panels", "midiInput", "midiOutput"})
        convertEveryAttribute(config.getChild(section));
    return 0;
}
