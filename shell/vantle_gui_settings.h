// The GUI settings record the configuration file fills and every view reads.
#pragma once

#include <cstdint>

// GUI settings, in their order; every field zero/false until the
// configuration is loaded.
struct Tvn_gui_settings {
    bool openPatFullscreen = false;
    bool showMeasures = false;
    bool showPatternLength = false;
    bool seqFollow = false;
    bool patFollow = false;
    bool showParamNames = false;
    bool rainbowLink = false;
    bool collision = false;
    bool drawOsc = false;
    std::uint8_t arrowStyle = 0;
    std::int32_t arrowRadius = 0;
    std::int32_t conRadius = 0;
    float defZoom = 0;
    float arrowAngle = 0;
    float conSticky = 0;
    std::int32_t updateRate = 0; // ms
    std::int32_t barSize = 0;    // pixels
    std::int32_t verboseLevel = 0;
    std::int32_t SkipDelaySamples = 0;
    std::int32_t mouseWheelDiv = 0;
};
