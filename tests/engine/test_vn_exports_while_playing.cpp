// The song's exports run on this thread (the GUI's) while the driver's thread
// plays a master tempo pattern that sets another tempo and ticks per beat on
// every tick. Each export holds a tempo and ticks per beat that played together,
// and under ThreadSanitizer nothing races.
#include "vn_fake_socket.h"
#include "vn_faultguard.h"
#include "vn_machines.h"
#include "vn_pattern.h"
#include "vn_render.h"
#include "vn_song.h"
#include "vn_song_builder.h"
#include "vn_test_support.h"
#include "vn_transport.h"
#include "vn_utils.h"
#include "vn_wait.h"
#include "vn_xml.h"

#include <atomic>
#include <chrono>
#include <cstdint>
#include <memory>
#include <ostream>
#include <set>
#include <string>
#include <thread>
#include <vector>

namespace {

using vn_test::fakeParameter;

struct Tempo {
    std::int32_t beatsPerMin;
    std::int32_t ticksPerBeat;
};
// What the master's pattern sets on ticks 0 and 1: a tick of 176 frames, then one of 275.
constexpr Tempo TEMPOS[] = {{500, 30}, {400, 24}};
constexpr std::int32_t SAMPLES_PER_SEC = 44100;

std::atomic<int> tempoChanges{0};
void countTempoChange(void*) {
    ++tempoChanges;
}

std::string number(std::int64_t value) {
    return std::to_string(value);
}

// ---- What each export holds of the tempo, as text --------------------------------

// The header's division, the grid and the tempo of the tempo track.
std::string midiReading(Tvn_song& song, const vn_test::TempFolder& folder) {
    const std::string path = folder.path() + "song.mid";
    song.asMID(path);
    const std::string file = vn_test::readFile(path);
    const auto byte = [&file](std::size_t at) {
        return at < file.size() ? std::int64_t{static_cast<unsigned char>(file[at])} : -1;
    };
    // MThd, 6, format, tracks, division; MTrk, length, then at delta 0 FF 58 04
    // and the grid's four bytes, and at delta 0 FF 51 03 and the tempo's three.
    return "division " + number(byte(12) << 8 | byte(13)) + ", grid " + number(byte(26)) + " " +
           number(byte(27)) + " " + number(byte(28)) + " " + number(byte(29)) + ", " +
           number(byte(34) << 16 | byte(35) << 8 | byte(36)) + " us per beat";
}

std::string midiExpected(const Tempo& tempo) {
    // Four beats a measure; the master's ticks per beat make one tick a row.
    return "division " + number(tempo.ticksPerBeat) + ", grid 4 " + number(tempo.ticksPerBeat) + " " +
           number(tempo.ticksPerBeat) + " 1, " + number(60000000 / tempo.beatsPerMin) + " us per beat";
}

// The divisions and beat types of all parts.
std::string musicXmlReading(Tvn_song& song, const vn_test::TempFolder&) {
    const std::unique_ptr<Tvn_xml_node> score = song.asMusicXML();
    int parts = 0;
    std::set<std::string> values;
    for (const auto& part : score->CHILD) {
        if (part->TAG != "part")
            continue;
        ++parts;
        const Tvn_xml_node* measure = part->getChild("measure");
        const Tvn_xml_node* attributes = measure ? measure->getChild("attributes") : nullptr;
        const Tvn_xml_node* divisions = attributes ? attributes->getChild("divisions") : nullptr;
        const Tvn_xml_node* time = attributes ? attributes->getChild("time") : nullptr;
        const Tvn_xml_node* beatType = time ? time->getChild("beat-type") : nullptr;
        values.insert(divisions ? divisions->DATA : "(no divisions)");
        values.insert(beatType ? beatType->DATA : "(no beat-type)");
    }
    std::string text = number(parts) + " parts in";
    for (const std::string& value : values)
        text += " " + value;
    return text;
}

std::string musicXmlExpected(const Tempo& tempo) {
    return "5 parts in " + number(tempo.ticksPerBeat);
}

// The master's tempo values in its parameter list.
std::string htmlReading(Tvn_song& song, const vn_test::TempFolder&) {
    const std::string page = song.asHTML();
    const auto valueOf = [&page](const std::string& name) {
        const std::string item = "[" + name + " = ";
        const std::size_t at = page.find(item);
        return at == std::string::npos ? "(none)" : page.substr(at + item.size(), 4);
    };
    return "BPM " + valueOf("Master BPM") + ", TPM " + valueOf("Master TPM");
}

std::string htmlExpected(const Tempo& tempo) {
    return "BPM " + vn_utils::intToHex(tempo.beatsPerMin, 4) + ", TPM " +
           vn_utils::intToHex(tempo.ticksPerBeat, 4);
}

// The tempo fields of the host info in the song's header.
std::string textReading(Tvn_song& song, const vn_test::TempFolder&) {
    const std::string text = song.asText();
    const std::size_t from = text.find("[BPM=");
    const std::size_t to = text.find(" PiT=");
    return from == std::string::npos || to == std::string::npos || to < from
               ? "(no host info)"
               : text.substr(from + 1, to - from - 1);
}

std::string textExpected(const Tempo& tempo) {
    const std::int32_t samplesPerTick = SAMPLES_PER_SEC * 60 / (tempo.beatsPerMin * tempo.ticksPerBeat);
    return "BPM=" + vn_utils::intToHex(tempo.beatsPerMin, 4) +
           " TPB=" + vn_utils::intToHex(tempo.ticksPerBeat, 4) +
           " SpS=" + vn_utils::intToHex(SAMPLES_PER_SEC, 4) + " SpT=" + vn_utils::intToHex(samplesPerTick, 4);
}

struct ExportCase {
    const char* name;
    std::string (*reading)(Tvn_song& song, const vn_test::TempFolder& folder);
    std::string (*expected)(const Tempo& tempo);
};

void PrintTo(const ExportCase& c, std::ostream* out) {
    *out << c.name;
}

const ExportCase EXPORT_CASES[] = {
    {"MIDI", midiReading, midiExpected},
    {"MusicXML", musicXmlReading, musicXmlExpected},
    {"HTML", htmlReading, htmlExpected},
    {"Text", textReading, textExpected},
};

// A master whose pattern changes the tempo on every tick of a two-tick loop and
// a synth played by four sequences, rendered by the audio callback on a thread
// of its own from construction on.
class ExportsWhilePlaying : public vn_test::EngineTest, public ::testing::WithParamInterface<ExportCase> {
protected:
    vn_test::FakeSocket socket;
    Tvn_song song;
    vn_test::SongBuilder build{song, programFolder};
    std::atomic<bool> stop{false};
    std::thread driver;

    ExportsWhilePlaying() {
        socket.description.tracks = {fakeParameter(pt_note, "Note", 1, 156, 0, 0, 0)};
        const int master = build.master();
        const int synth = build.generator("Synth");
        build.connect(synth, master);
        build.pattern(synth, "N", 2).SetValue(0, GROUP_VOICES, 0, 0, 0x41);
        for (int sequence = 0; sequence < 4; ++sequence)
            build.event(synth, sequence, 0, 2, 0);
        Tvn_pattern& tempo = build.pattern(master, "T", 2);
        for (int tick = 0; tick < 2; ++tick) {
            tempo.SetValue(tick, GROUP_GLOBALS, 0, 1, TEMPOS[tick].beatsPerMin);
            tempo.SetValue(tick, GROUP_GLOBALS, 0, 2, TEMPOS[tick].ticksPerBeat);
        }
        build.event(master, 0, 0, 2, 0);
        build.finish();
        song.setMasterGlobal(1, TEMPOS[1].beatsPerMin);
        song.setMasterGlobal(2, TEMPOS[1].ticksPerBeat);
        vn_transport::setLoop(song, 0, 2);
        vn_transport::setBufferSize(song, 256);
        song.onMasterChange = countTempoChange;
        vn_transport::play(song);
        log.clear(); // the song was made before its Gear folder
        vn_render::setProgramSong(&song);
        driver = std::thread([this] {
            vn_faultguard::prepareThread();
            TstaticFloatBuffer buffer{};
            while (!stop.load()) {
                std::int32_t frames = 256;
                audiodriver_callback(&buffer, frames);
                std::this_thread::yield();
            }
        });
    }
    ~ExportsWhilePlaying() override {
        stop = true;
        driver.join();
        vn_render::setProgramSong(nullptr);
        song.onMasterChange = nullptr;
    }
};

TEST_P(ExportsWhilePlaying, HoldATempoAndTicksPerBeatThatPlayedTogether) {
    const ExportCase& c = GetParam();
    std::set<std::string> played;
    for (const Tempo& tempo : TEMPOS)
        played.insert(c.expected(tempo));

    // The exports go on until the tempo has changed many times meanwhile: on a
    // busy machine the driver may render few buffers in the first rounds.
    tempoChanges = 0;
    const auto deadline = std::chrono::steady_clock::now() + vn_test::HANG_LIMIT;
    int rounds = 0;
    std::vector<std::string> mixed;
    while (rounds < 100 || (tempoChanges.load() < 2000 && std::chrono::steady_clock::now() < deadline)) {
        const std::string reading = c.reading(song, programFolder);
        if (played.count(reading) == 0)
            mixed.push_back(reading);
        ++rounds;
    }
    EXPECT_GE(tempoChanges.load(), 2000);
    EXPECT_TRUE(mixed.empty()) << mixed.size() << " of " << rounds << " exports, e.g. [" << mixed.front()
                               << "], where the song played [" << *played.begin() << "] or ["
                               << *played.rbegin() << "]";
    for (const std::string& text : log.textsAtLeast(60))
        ADD_FAILURE() << text;
}

INSTANTIATE_TEST_SUITE_P(Table, ExportsWhilePlaying, ::testing::ValuesIn(EXPORT_CASES),
                         [](const auto& info) { return std::string(info.param.name); });

} // namespace
