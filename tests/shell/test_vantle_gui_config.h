// Shared fixture of the configuration tests: a temporary program folder with its
// own Vantle_config.xml, the program context reset around each test, waveOut on
// the test device and a fake clock (closing the waveOut driver sleeps).
#pragma once

#include "vantle_gui.h"
#include "vantle_gui_config.h"
#include "vn_audiodriver.h"
#include "vn_program_reset.h"
#include "vn_render.h"
#include "vn_song.h"
#include "vn_test_support.h"
#include "vn_types.h"
#include "vn_utils.h"
#include "vn_waveout.h"

#include <gtest/gtest.h>

#include <cstdint>
#include <string>
#include <string_view>

namespace vn_config_test {

class ConfigTest : public vn_test::EngineTest {
protected:
    ConfigTest() : program(vantle_gui::program()) { vn_shell_test::resetProgram(); }
    ~ConfigTest() override { vn_shell_test::resetProgram(); }

    // Vantle_config.xml in the program folder: body inside the root element.
    void writeConfig(std::string_view body) {
        programFolder.writeFile("Vantle_config.xml", "<?xml version=\"1.0\"?>\n<vantleConfig>\n" +
                                                         std::string(body) + "</vantleConfig>\n");
    }

    void load(Tvantle_form* form = nullptr) { vantle_gui_config::loadConfig(program, form); }

    // A message of exactly that level and text (without the frame of high levels).
    bool logged(std::uint8_t level, std::string_view text) const { return log.count(level, text) > 0; }

    // Position of the first message with that text, or -1.
    int position(std::string_view text) const {
        const auto entries = log.entries();
        for (std::size_t i = 0; i < entries.size(); ++i)
            if (vn_test::LogCapture::unframed(entries[i].text) == text)
                return static_cast<int>(i);
        return -1;
    }

    vantle_gui::Tvn_program& program;
    vn_test::FakeClock clock;
    vn_waveout::TestDevice waveOut;
};

} // namespace vn_config_test
