// What the importer fuzz targets share: a program folder with the machine
// library the importer needs, a fake socket that hosts it, and one run of an
// importer over the input followed by a few rendered ticks of the result.
#pragma once

#include "vn_errors.h"
#include "vn_fake_socket.h"
#include "vn_path.h"
#include "vn_song.h"
#include "vn_test_support.h"
#include "vn_utils.h"

#include <algorithm>
#include <cstddef>
#include <cstdint>
#include <fstream>
#include <string>

namespace vn_fuzz {

struct Setup {
    vn_test::TempFolder folder;
    std::string input;
    vn_test::FakeDescription description;
};

// Makes the program folder with Gear/<machine>.so and silences the log.
inline Setup& setUp(const std::string& machine, const vn_test::FakeDescription& description,
                    const std::string& inputName) {
    static Setup setup;
    vn_path::setProgramFolder(setup.folder.path());
    vn_utils::vn_utils_init();
    vn_utils::LOGMODE.store(0);
    vn_utils::onPut.store(nullptr);
    vn_test::fakeMachineFile(setup.folder, machine);
    setup.input = setup.folder.path() + inputName;
    setup.description = description;
    return setup;
}

// Writes the input, imports it into a new song and renders up to 16 ticks of
// what was imported. The importers' own errors end an import quietly; anything
// else escapes and stops the fuzzer.
template <typename Import>
void run(const Setup& setup, const std::uint8_t* data, std::size_t size, Import import) {
    {
        std::ofstream file(setup.input, std::ios::binary | std::ios::trunc);
        file.write(reinterpret_cast<const char*>(data), static_cast<std::streamsize>(size));
    }
    vn_test::FakeSocket socket;
    socket.description = setup.description;
    Tvn_song song;
    try {
        import(song, setup.input);
    } catch (const Evn_error&) {
        // reported to the caller of a load, as the song's load does
    }
    song.createRenderTree();
    song.HOSTINFO.PLAYING = true;
    const std::int32_t ticks = std::clamp(song.HOSTINFO.TICKLOOPEND, 0, 16);
    for (std::int32_t tick = 0; tick < ticks; ++tick) {
        song.gotoTick(static_cast<std::uint32_t>(tick));
        song.renderOneBuffer(32);
    }
}

} // namespace vn_fuzz
