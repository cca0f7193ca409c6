// Buffers lost to the user's gestures while a song plays.
//
// The debug driver plays a song at real-time pace (64, 512 and 4096 frames a
// buffer) while this thread, the GUI thread, performs one scripted gesture
// after another: a slider drag through the slider control itself, the same
// drag while recording, the amplitude/pan pad, note entry in the pattern
// editor, live MIDI notes, structural edits (add, connect and delete a
// machine), and saving while playing (the song file written, then the digest
// that tells whether the song changed since), on a song of 64 machines (a
// master and 63 generators with 4 patterns of 64 rows and 16 events each).
// The generators write a constant level, so a buffer whose whole block comes
// out silent is one the callback rendered as silence because it found the
// song's lock busy. "lock per value" repeats the slider drag the way the slider
// sent its values before the parameter queue: the song's lock held for each
// value and the machine's tick; "save, digest under the lock" repeats the save
// the way the digest was taken before: the song's lock held across the song.
//
//   vn_bench_live_edits [seconds per gesture and buffer size, default 60]
#include "vantle_gui.h"
#include "vantle_gui_paramctrl.h"
#include "vantle_gui_paramview.h"
#include "vn_atomic.h"
#include "vn_audiodriver_debug.h"
#include "vn_bench_program.h"
#include "vn_bench_song.h"
#include "vn_connection.h"
#include "vn_edit.h"
#include "vn_machines.h"
#include "vn_param_queue.h"
#include "vn_pattern.h"
#include "vn_render.h"
#include "vn_sequence.h"
#include "vn_socket_api.h"
#include "vn_song.h"
#include "vn_song_digest.h"
#include "vn_xml.h"

#include <QApplication>
#include <QMouseEvent>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <functional>
#include <memory>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

namespace {

constexpr float LEVEL = 1000.0f;
constexpr std::int32_t PARAMETERS = 4;

// A generator of a constant level with four global and four track parameters.
struct LevelMachine {
    CMachineInfo info{};
    std::vector<CMachineParameter> parameters;
    std::vector<const CMachineParameter*> pointers;
    std::atomic<std::int32_t> values[2 * PARAMETERS] = {};
};

LevelMachine& levelMachine() {
    static LevelMachine machine;
    return machine;
}

extern "C" {

void* levelCreate() {
    return &levelMachine();
}
const CMachineInfo* levelInit(void* instance, tvn_hostInfo*, const char*, std::int32_t, void*) {
    auto* self = static_cast<LevelMachine*>(instance);
    self->parameters.assign(2 * PARAMETERS,
                            CMachineParameter{pt_word, "Knob", "Knob", 0, 1000, 0xFFFF, MPF_STATE, 500});
    self->parameters[PARAMETERS] = CMachineParameter{pt_note, "Note", "Note", 1, 0x9C, 0, 0, 0};
    self->pointers.clear();
    for (const CMachineParameter& parameter : self->parameters)
        self->pointers.push_back(&parameter);
    self->info.Type = MT_GENERATOR;
    self->info.Version = 15;
    self->info.numGlobalParameters = PARAMETERS;
    self->info.numTrackParameters = PARAMETERS;
    self->info.minTracks = 1;
    self->info.maxTracks = 1;
    self->info.Parameters = self->pointers.data();
    self->info.Name = "Level";
    self->info.ShortName = "Level";
    self->info.Author = "bench";
    self->info.Commands = "";
    return &self->info;
}
void levelSetParam(void* instance, std::int32_t group, std::int32_t, std::int32_t index, std::int32_t value) {
    if ((group == 1 || group == 2) && index >= 0 && index < PARAMETERS)
        static_cast<LevelMachine*>(instance)->values[(group - 1) * PARAMETERS + index].store(value);
}
std::int32_t levelGetParam(void* instance, std::int32_t group, std::int32_t, std::int32_t index) {
    if ((group == 1 || group == 2) && index >= 0 && index < PARAMETERS)
        return static_cast<LevelMachine*>(instance)->values[(group - 1) * PARAMETERS + index].load();
    return 0;
}
bool levelGetOutput(void*, std::int32_t frames, float* buffer) {
    std::fill_n(buffer, 2 * std::min(frames, 256), LEVEL);
    return true;
}

} // extern "C"

std::atomic<std::int64_t> buffers{0};
std::atomic<std::int64_t> silent{0};

bool countingCallback(TstaticFloatBuffer* buffer, std::int32_t& samples) {
    const bool result = audiodriver_callback(buffer, samples);
    buffers.fetch_add(1, std::memory_order_relaxed);
    const std::size_t values = 2 * static_cast<std::size_t>(std::clamp(samples, 0, STATICBUFFERSIZE / 2));
    if (std::all_of(buffer->begin(), buffer->begin() + static_cast<std::ptrdiff_t>(values),
                    [](float value) { return value == 0.0f; }))
        silent.fetch_add(1, std::memory_order_relaxed);
    return result;
}

// A master and 63 generators of the level machine, each fed into the master,
// with 4 patterns of 64 rows (a note every second row, a global every eighth)
// and a sequence of 16 events.
std::unique_ptr<Tvn_song> sixtyFourMachines(const std::string& levelPath) {
    auto song = std::make_unique<Tvn_song>();
    Tvn_machines& machines = *song->MACHINES;
    machines.Add(MT_MASTER, "Master");
    for (std::int32_t m = 1; m < 64; ++m) {
        Tvn_machine& machine = *machines.Add(MT_GENERATOR, levelPath);
        benchConnect(*machines.ITEM[0], m, 1.0f / 64.0f);
        for (int p = 0; p < 4; ++p) {
            Tvn_pattern& pattern = *machine.PATTERNS->Add("P" + std::to_string(p), 64);
            for (int row = 0; row < 64; row += 2)
                pattern.SetValue(row, 2, 0, 0, 0x41 + (row + p + m) % 12);
            for (int row = 0; row < 64; row += 8)
                pattern.SetValue(row, 1, 0, 0, (row * 15 + m) % 1000);
        }
        tvn_events& events = *machine.SEQUENCES->Add()->EVENTS;
        for (std::uint32_t e = 0; e < 16; ++e)
            events.Add(e * 64, e * 64 + 64, static_cast<std::uint16_t>(e % 4));
    }
    song->HOSTINFO.TICKLOOPEND = 16 * 64;
    song->createRenderTree();
    return song;
}

// What File > Save does with a .vantle: the song's file written beside the
// old one and renamed over it, then the digest of the song as saved taken.
void saveSong(Tvn_song& song, const std::string& fileName) {
    Tvn_xml xml;
    xml.ROOT = song.asXML();
    xml.saveToFile(fileName, "");
    vn_song_digest::songDigest(song);
}

void mouse(QWidget* widget, QEvent::Type type, int x, int y) {
    const QPointF point(x, y);
    QMouseEvent event(type, point, widget->mapToGlobal(point), Qt::LeftButton,
                      type == QEvent::MouseButtonRelease ? Qt::NoButton : Qt::LeftButton, Qt::NoModifier);
    QCoreApplication::sendEvent(widget, &event);
}

struct Gesture {
    const char* name;
    // One step of the gesture; the counter runs from 0.
    std::function<void(int)> step;
    // The song that plays meanwhile; the two-machine song when null.
    Tvn_song* song = nullptr;
};

} // namespace

int main(int argc, char** argv) {
    if (!std::getenv("QT_QPA_PLATFORM"))
        setenv("QT_QPA_PLATFORM", "offscreen", 1);
    QApplication application(argc, argv);
    const double seconds = argc > 1 ? std::atof(argv[1]) : 60.0;

    BenchProgramFolder folder({"Gear/Generators/Level.so"},
                              {{"create", reinterpret_cast<void*>(&levelCreate)},
                               {"init", reinterpret_cast<void*>(&levelInit)},
                               {"setParam", reinterpret_cast<void*>(&levelSetParam)},
                               {"getParam", reinterpret_cast<void*>(&levelGetParam)},
                               {"getOutput", reinterpret_cast<void*>(&levelGetOutput)}});
    vantle_gui::Tvn_program& program = vantle_gui::program();
    program.song = std::make_unique<Tvn_song>();
    Tvn_song& song = *program.song;
    song.MACHINES->Add(MT_MASTER, "Master");
    const std::string levelPath = folder.folder() + "Gear/Generators/Level";
    Tvn_machine* generator = song.MACHINES->Add(MT_GENERATOR, levelPath);
    Tvn_connection& connection = benchConnect(*song.MACHINES->ITEM[0], 1, 1.0f);
    Tvn_pattern* pattern = generator->PATTERNS->Add("P", 64);
    generator->SEQUENCES->Add()->EVENTS->Add(0, 1 << 30, 0);
    song.createRenderTree();

    auto view = std::make_unique<Tvn_gui_paramview>();
    view->SetBounds(0, 0, 320, 400);
    view->setMachine(generator);
    view->show();
    Tvn_gui_paramctrl* slider = view->paramCtrls().at(static_cast<std::size_t>(2)); // the first global
    const int sliderLeft = 80;
    const int sliderWidth = std::max(slider->width() - 160, 10);

    auto drag = [&](int i) {
        if (i % 200 == 0)
            mouse(slider, QEvent::MouseButtonPress, sliderLeft, 4);
        const int phase = i % 200;
        const int x = sliderLeft + sliderWidth * (phase < 100 ? phase : 200 - phase) / 100;
        mouse(slider, QEvent::MouseMove, x, 4);
        if (phase == 199)
            mouse(slider, QEvent::MouseButtonRelease, x, 4);
    };
    const std::unique_ptr<Tvn_song> big = sixtyFourMachines(levelPath);
    const std::string savedFile = folder.folder() + "saved.vantle";
    const std::vector<Gesture> gestures = {
        {"slider drag", drag},
        {"slider drag, recording",
         [&](int i) {
             storeRelaxed(song.HOSTINFO.RECORDING, true);
             drag(i);
         }},
        {"amplitude/pan pad",
         [&](int i) {
             // What the machine graph's pad does with each mouse move.
             vn_edit::setAmplitude(connection, 0.5f + static_cast<float>(i % 100) / 200.0f);
             vn_edit::setPan(connection, static_cast<float>(i % 100) / 100.0f);
         }},
        {"note entry",
         [&](int i) {
             // What the pattern editor does with a typed note.
             const std::int32_t note = 0x41 + i % 8;
             pattern->SetValue(i % 64, 2, 0, 0, note);
             vn_param_queue::sendParam(*generator, 2, 0, 0, note);
         }},
        {"live MIDI notes",
         [&](int i) { generator->setParamByRole(9, i % 2 == 0 ? 60 + i % 12 : 255, 0, 127); }},
        {"lock per value (slider before the queue)",
         [&](int i) {
             std::lock_guard lock(song.songLock);
             generator->setParam(1, 0, 0, i % 1000);
             generator->gotoTick_after(0);
         }},
        {"structural edits",
         [&](int i) {
             if (i % 25 != 0)
                 return;
             // What the index browser, the graph's connect and its delete do.
             Tvn_machine* added = vn_edit::addMachine(song, MT_GENERATOR, levelPath);
             const std::int32_t index = song.MACHINES->NUM - 1;
             if (song.MACHINES->ITEM[static_cast<std::size_t>(index)].get() == added) {
                 vn_edit::connectAudio(song, index, 0);
                 vn_edit::deleteMachine(song, index);
             }
         }},
        {"save while playing (64 machines)",
         [&](int i) {
             if (i % 25 == 0)
                 saveSong(*big, savedFile);
         },
         big.get()},
        {"save, digest under the lock (before)",
         [&](int i) {
             if (i % 25 != 0)
                 return;
             Tvn_xml xml;
             xml.ROOT = big->asXML();
             xml.saveToFile(savedFile, "");
             std::lock_guard lock(big->songLock);
             vn_song_digest::songDigest(*big);
         },
         big.get()},
    };

    std::printf("%-42s %8s %10s %8s\n", "gesture", "frames", "buffers", "silent");
    for (const std::uint16_t frames : {std::uint16_t{64}, std::uint16_t{512}, std::uint16_t{4096}}) {
        for (const Gesture& gesture : gestures) {
            Tvn_audiodriver_debug driver;
            Tvn_song& played = gesture.song ? *gesture.song : song;
            BenchPlayingSong playing(played, frames);
            storeRelaxed(song.HOSTINFO.RECORDING, false);
            driver.openDriver(0, frames, &countingCallback);
            std::this_thread::sleep_for(std::chrono::milliseconds(200));
            buffers = 0;
            silent = 0;
            const auto end = std::chrono::steady_clock::now() + std::chrono::duration<double>(seconds);
            for (int i = 0; std::chrono::steady_clock::now() < end; ++i) {
                gesture.step(i);
                QCoreApplication::processEvents();
                std::this_thread::sleep_for(std::chrono::milliseconds(2));
            }
            const std::int64_t rendered = buffers.load();
            const std::int64_t lost = silent.load();
            driver.closeDriver();
            mouse(slider, QEvent::MouseButtonRelease, sliderLeft, 4);
            std::printf("%-42s %8d %10lld %8lld\n", gesture.name, frames, static_cast<long long>(rendered),
                        static_cast<long long>(lost));
            std::fflush(stdout);
        }
    }
    view.reset();
    program.song.reset();
    return 0;
}
