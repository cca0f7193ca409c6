// Full repaints of the pattern and sequence editors in a 1600x960 panel, and
// their floor: the same characters drawn with one drawText per row into an
// image of the same size.
//
// The song: 16 Jeskola Tracker machines of the build folder (through the real
// socket plug-in), each with 16 tracks and 4 patterns of 64 rows: a note, wave
// and volume in every track every second row, an effect every fourth. Each
// machine's sequence places its patterns one after the other, 16 events of 16
// ticks. The pattern editor shows the first machine's first pattern (16 tracks,
// 58 rows visible), the sequence editor the 16 sequences.
#include "vantle_gui.h"
#include "vantle_gui_patview.h"
#include "vantle_gui_seqview.h"
#include "vn_canvas.h"
#include "vn_guard.h"
#include "vn_machine.h"
#include "vn_machines.h"
#include "vn_path.h"
#include "vn_pattern.h"
#include "vn_sequence.h"
#include "vn_song.h"
#include "vn_utils.h"

#include <QImage>
#include <QPainter>
#include <benchmark/benchmark.h>

#include <cstdlib>
#include <memory>
#include <string>
#include <vector>

namespace {

constexpr int WIDTH = 1600;
constexpr int HEIGHT = 960;
constexpr int MACHINES = 16;
constexpr int TRACKS = 16;
constexpr int PATTERNS = 4;
constexpr int ROWS = 64;
constexpr int EVENTS = 16;
constexpr int ROW_HEIGHT = 16;

bool buildSong() {
    vantle_gui::Tvn_program& program = vantle_gui::program();
    if (program.song)
        return true;
    vn_path::setProgramFolder(VN_BUILD_FOLDER);
    vn_utils::LOGMODE.store(0);
    vn_utils::vn_utils_init();
    program.song = std::make_unique<Tvn_song>();
    Tvn_song& song = *program.song;
    song.MACHINES->Add(MT_MASTER, "Master");
    for (int m = 0; m < MACHINES; ++m) {
        Tvn_machine& machine =
            *song.MACHINES->Add(MT_GENERATOR, song.BUZZGEARDIR + "/Generators/Jeskola Tracker");
        if (!machine.SOCKET.READY)
            return false;
        machine.NAME = "Tracker " + std::to_string(m);
        machine.VOICES = TRACKS;
        machine.SOCKET.SETNUMVOICES(machine.SOCKET.INSTANCE, TRACKS);
        machine.PATTERNS->UpdateNumVoicesInGroup(2);
        for (int p = 0; p < PATTERNS; ++p) {
            Tvn_pattern& pattern = *machine.PATTERNS->Add("Pattern " + std::to_string(p), ROWS);
            for (int row = 0; row < ROWS; row += 2)
                for (int t = 0; t < TRACKS; ++t) {
                    pattern.SetValue(row, 2, t, 0, 0x31 + (row + t + p) % 60);
                    pattern.SetValue(row, 2, t, 1, 1 + t);
                    pattern.SetValue(row, 2, t, 2, 0x40 + row);
                    if (row % 4 == 0) {
                        pattern.SetValue(row, 2, t, 3, 0xA);
                        pattern.SetValue(row, 2, t, 4, 0x0F);
                    }
                }
        }
        tvn_events& events = *machine.SEQUENCES->Add()->EVENTS;
        for (int e = 0; e < EVENTS; ++e)
            events.Add(e * 16, (e + 1) * 16, e % PATTERNS);
    }
    song.createRenderTree();
    return true;
}

// The floor: texts drawn with one painter, one drawText per row.
void drawRows(QImage& image, const std::vector<QString>& rows, const QFont& font) {
    QPainter painter(&image);
    painter.setFont(font);
    painter.setPen(Qt::black);
    const int ascent = QFontMetrics(font).ascent();
    for (std::size_t r = 0; r < rows.size(); ++r)
        painter.drawText(0, static_cast<int>(r + 1) * ROW_HEIGHT + ascent, rows[r]);
}

// The pattern editor's texts, row by row: the row number and every cell.
std::vector<QString> patternRows(const Tvn_gui_patview& view, const Tvn_pattern& pattern, int visible) {
    std::vector<QString> rows;
    for (int r = 0; r < visible && r < pattern.TICKS; ++r) {
        std::string text = std::to_string(r);
        for (const Tvn_gui_patview::Tvn_column& column : view.columns) {
            if (column.x >= WIDTH)
                continue;
            text += ' ';
            text +=
                vn_utils::readable(column.group == 2 && column.param == 0 ? 0 : 2,
                                   pattern.GetValue(r, column.group, column.track, column.param), -1, 255);
        }
        rows.push_back(vn_canvas::fromBytes(text));
    }
    return rows;
}

// The sequence editor's texts, row by row: the machines' names, then the ruler
// number and the labels of the events that start on the row.
std::vector<QString> sequenceRows(const Tvn_song& song, int visible) {
    std::vector<QString> rows;
    std::string names;
    for (int m = 1; m < song.MACHINES->NUM; ++m)
        names += song.MACHINES->ITEM[m]->NAME + ' ';
    rows.push_back(vn_canvas::fromBytes(names));
    for (int r = 0; r < visible; ++r) {
        std::string text = std::to_string(r);
        if (r % 16 == 0)
            for (int m = 1; m < song.MACHINES->NUM; ++m)
                text += " Pattern " + std::to_string(r / 16 % PATTERNS);
        rows.push_back(vn_canvas::fromBytes(text));
    }
    return rows;
}

void BM_PatternEditorRepaint(benchmark::State& state) {
    if (!buildSong()) {
        state.SkipWithError("the Gear machines of the build folder did not load");
        return;
    }
    Tvn_machine& machine = *vantle_gui::program().song->MACHINES->ITEM[1];
    Tvn_gui_patview view;
    view.resize(WIDTH, HEIGHT);
    view.setPattern(&machine, machine.PATTERNS->ITEM[0].get());
    view.show();
    view.Repaint();
    for (auto _ : state)
        view.Repaint();
    state.counters["columns"] = static_cast<double>(view.columns.size());
}
BENCHMARK(BM_PatternEditorRepaint)->Unit(benchmark::kMillisecond);

void BM_PatternEditorFloor(benchmark::State& state) {
    if (!buildSong()) {
        state.SkipWithError("the Gear machines of the build folder did not load");
        return;
    }
    Tvn_machine& machine = *vantle_gui::program().song->MACHINES->ITEM[1];
    Tvn_gui_patview view;
    view.resize(WIDTH, HEIGHT);
    view.setPattern(&machine, machine.PATTERNS->ITEM[0].get());
    view.show();
    view.Repaint();
    const std::vector<QString> rows =
        patternRows(view, *machine.PATTERNS->ITEM[0], (HEIGHT - ROW_HEIGHT) / ROW_HEIGHT - 1);
    Tvn_font font;
    font.Name = "Fixedsys";
    font.setSize(10);
    QImage image(WIDTH, HEIGHT, QImage::Format_ARGB32_Premultiplied);
    for (auto _ : state) {
        image.fill(Qt::white);
        drawRows(image, rows, vn_canvas::toQFont(font));
    }
    state.counters["rows"] = static_cast<double>(rows.size());
}
BENCHMARK(BM_PatternEditorFloor)->Unit(benchmark::kMillisecond);

void BM_SequenceEditorRepaint(benchmark::State& state) {
    if (!buildSong()) {
        state.SkipWithError("the Gear machines of the build folder did not load");
        return;
    }
    Tvn_gui_seqview view;
    view.resize(WIDTH, HEIGHT);
    view.show();
    view.Repaint();
    for (auto _ : state)
        view.Repaint();
    state.counters["columns"] = static_cast<double>(view.columns().size());
}
BENCHMARK(BM_SequenceEditorRepaint)->Unit(benchmark::kMillisecond);

void BM_SequenceEditorFloor(benchmark::State& state) {
    if (!buildSong()) {
        state.SkipWithError("the Gear machines of the build folder did not load");
        return;
    }
    const std::vector<QString> rows = sequenceRows(*vantle_gui::program().song, HEIGHT / ROW_HEIGHT - 1);
    Tvn_font font;
    font.Name = "Arial";
    font.setSize(8);
    QImage image(WIDTH, HEIGHT, QImage::Format_ARGB32_Premultiplied);
    for (auto _ : state) {
        image.fill(Qt::white);
        drawRows(image, rows, vn_canvas::toQFont(font));
    }
    state.counters["rows"] = static_cast<double>(rows.size());
}
BENCHMARK(BM_SequenceEditorFloor)->Unit(benchmark::kMillisecond);

} // namespace

int main(int argc, char** argv) {
    setenv("QT_QPA_PLATFORM", "offscreen", 0);
    Tvn_application application(argc, argv);
    benchmark::Initialize(&argc, argv);
    benchmark::RunSpecifiedBenchmarks();
    benchmark::Shutdown();
    vantle_gui::program().song.reset();
    return 0;
}
