// Full repaints of the pattern and sequence editors in a 1600x960 panel, and
// their floors drawn the plain way into an image of the same size: for the
// pattern editor the same characters with one drawText per row, for the
// sequence editor its picture with one painter (fills, lines, texts).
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
#include "vn_grid.h"
#include "vn_guard.h"
#include "vn_machine.h"
#include "vn_machines.h"
#include "vn_path.h"
#include "vn_pattern.h"
#include "vn_seq_geometry.h"
#include "vn_sequence.h"
#include "vn_song.h"
#include "vn_utils.h"

#include <QImage>
#include <QPainter>
#include <QStaticText>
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
// Rows are 16 pixels apart, and the first row starts below a 16-pixel header. The pattern editor's
// visible rows therefore come to (960 - 16) / 16 - 1 = 58.
constexpr int ROW_HEIGHT = 16;

// The song is built once and kept in the program, so every benchmark after the first reuses it. It
// returns false as soon as a tracker's socket is not ready.
bool buildSong() {
    vantle_gui::Tvn_program& program = vantle_gui::program();
    if (program.song)
        return true;
    vn_path::setProgramFolder(VN_BUILD_FOLDER);
    vn_utils::LOGMODE.store(0);
    vn_utils::vn_utils_init();
    program.song = std::make_unique<Tvn_song>();
    Tvn_song& song = *program.song;
    // The master is added first, so the 16 trackers are ITEM[1] to ITEM[16] and ITEM[1] is the
    // first of them.
    song.MACHINES->Add(MT_MASTER, "Master");
    for (int m = 0; m < MACHINES; ++m) {
        Tvn_machine& machine =
            *song.MACHINES->Add(MT_GENERATOR, song.BUZZGEARDIR + "/Generators/Jeskola Tracker");
        if (!machine.SOCKET.READY)
            return false;
        machine.NAME = "Tracker " + std::to_string(m);
        machine.VOICES = TRACKS;
        // The voice count is set on the machine, in the plug-in instance and in the patterns'
        // group 2, which SetValue below fills track by track.
        machine.SOCKET.SETNUMVOICES(machine.SOCKET.INSTANCE, TRACKS);
        machine.PATTERNS->UpdateNumVoicesInGroup(2);
        for (int p = 0; p < PATTERNS; ++p) {
            Tvn_pattern& pattern = *machine.PATTERNS->Add("Pattern " + std::to_string(p), ROWS);
            for (int row = 0; row < ROWS; row += 2)
                for (int t = 0; t < TRACKS; ++t) {
                    // Parameters 0 to 4 of each track get a note, a wave, a volume, an effect and
                    // its value. For row 2, track 3, pattern 0 the note is 0x31 + 5 = 0x36, the
                    // wave 4 and the volume 0x42. The effect is only written on rows 0, 4, 8 and
                    // so on.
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
    // The render tree is built once, after every machine and sequence exists.
    song.createRenderTree();
    return true;
}

// The floor: texts drawn with one painter, one drawText per row.
void drawRows(QImage& image, const std::vector<QString>& rows, const QFont& font) {
    QPainter painter(&image);
    painter.setFont(font);
    painter.setPen(Qt::black);
    // Each row's baseline sits one row lower plus the ascent, so row 0 is drawn at y = 16 +
    // ascent, below the header row.
    const int ascent = QFontMetrics(font).ascent();
    for (std::size_t r = 0; r < rows.size(); ++r)
        painter.drawText(0, static_cast<int>(r + 1) * ROW_HEIGHT + ascent, rows[r]);
}

// The pattern editor's texts, row by row: the row number and every cell.
std::vector<QString> patternRows(const Tvn_gui_patview& view, const Tvn_pattern& pattern, int visible) {
    std::vector<QString> rows;
    // Rows stop at whichever comes first, the visible count or the pattern's TICKS.
    for (int r = 0; r < visible && r < pattern.TICKS; ++r) {
        std::string text = std::to_string(r);
        for (const Tvn_gui_patview::Tvn_column& column : view.columns) {
            // Columns starting at or beyond the panel's right edge are off screen, so they add no
            // text.
            if (column.x >= WIDTH)
                continue;
            text += ' ';
            // The first parameter of the track group, the note, is formatted with mode 0 and every
            // other cell with mode 2.
            text +=
                vn_utils::readable(column.group == 2 && column.param == 0 ? 0 : 2,
                                   pattern.GetValue(r, column.group, column.track, column.param), -1, 255);
        }
        rows.push_back(vn_canvas::fromBytes(text));
    }
    return rows;
}

// One Repaint runs before the timed loop, so the first paint's setup is not measured. The
// "columns" counter reports how many columns the editor laid out.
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
    // The setup matches the repaint benchmark, so patternRows reads the same columns the editor
    // paints.
    view.Repaint();
    const std::vector<QString> rows =
        patternRows(view, *machine.PATTERNS->ITEM[0], (HEIGHT - ROW_HEIGHT) / ROW_HEIGHT - 1);
    Tvn_font font;
    font.Name = "Fixedsys";
    font.setSize(10);
    QImage image(WIDTH, HEIGHT, QImage::Format_ARGB32_Premultiplied);
    for (auto _ : state) {
        // The image is cleared on each pass, so every pass draws a full frame onto a blank image,
        // as a repaint would.
        image.fill(Qt::white);
        // The font conversion happens inside the timed loop, as part of each pass.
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

// The sequence editor's picture as plain drawing steps: the shaded rows, the
// header with the machines' names, the column lines, each event's closing line
// and its label clipped to its cell, the ruler's numbers and the cursor
// machine's pattern list. Texts are laid out once, as the editor's are.
struct SequencePicture {
    struct Fill {
        QRect rect;
        QColor colour;
    };
    struct Line {
        QLine line;
        QColor colour;
    };
    struct Text {
        QPoint topLeft;
        QStaticText text;
        // A null rect, the lambda's default, leaves the text unclipped.
        QRect clip; // null: not clipped
    };
    QColor background;
    std::vector<Fill> fills;
    QRect header;
    std::vector<Line> lines;
    std::vector<Text> texts;
    QFont font;
};

SequencePicture sequencePicture(const Tvn_song& song, const Tvn_gui_seqview& view, const QFont& font,
                                int width, int height) {
    using namespace vn_seq_geometry;
    SequencePicture picture;
    picture.font = font;
    // The background is COL[3], the same colour as an unmarked ruler row.
    picture.background = vn_canvas::toQColor(vn_utils::COL[3]);
    const QColor ink = vn_canvas::toQColor(vn_utils::COL[0]);
    // Each text is shaped once here with the picture's font. Drawing it later then needs no new
    // layout.
    const auto text = [&](int x, int y, const QString& string, QRect clip = QRect()) {
        QStaticText shaped(string);
        shaped.setTextFormat(Qt::PlainText);
        shaped.prepare(QTransform(), font);
        picture.texts.push_back({QPoint(x, y), shaped, clip});
    };
    const std::int32_t zoom = view.zoom();
    const std::int64_t measure = vn_grid::ticksPerMeasure(song.HOSTINFO);
    std::int64_t t = view.topTick();
    // One shade is chosen per ruler row, starting at the view's top tick and advancing by zoom per
    // row. With a measure of m ticks, tick 16m gets COL[1] and tick 4m gets COL[2]. The 16-measure
    // test comes first because its ticks are also multiples of 4m.
    for (int y = ROW_HEIGHT; y <= height; y += ROW_HEIGHT, t += zoom) {
        const TColor shade = t % (16 * measure) == 0  ? vn_utils::COL[1]
                             : t % (4 * measure) == 0 ? vn_utils::COL[2]
                                                      : vn_utils::COL[3];
        picture.fills.push_back({QRect(0, y, RULER_WIDTH, ROW_HEIGHT), vn_canvas::toQColor(shade)});
    }
    // The header is one pixel smaller each way. drawRect's one-pixel outline covers width + 1
    // pixels, so it ends on the panel's last column and on y = 15.
    picture.header = QRect(RULER_WIDTH, 0, width - RULER_WIDTH - 1, ROW_HEIGHT - 1);
    picture.lines.push_back({QLine(RULER_WIDTH, 0, RULER_WIDTH, height - 1), ink});
    std::int64_t maxTick = 0;
    for (const Tvn_seq_column& column : view.columns()) {
        // column.machine indexes MACHINES directly.
        const Tvn_machine& machine = *song.MACHINES->ITEM[static_cast<std::size_t>(column.machine)];
        picture.fills.push_back(
            {QRect(column.x + 1, 0, COLUMN_WIDTH - 1, ROW_HEIGHT), vn_canvas::toQColor(machine.COL)});
        // The name is centred on the assumption of 5 pixels per character. For "Tracker 0" (9
        // characters) the offset is (COLUMN_WIDTH - 45) / 2.
        text(column.x + (COLUMN_WIDTH - 5 * static_cast<int>(machine.NAME.size())) / 2, 0,
             vn_canvas::fromBytes(machine.NAME));
        picture.lines.push_back(
            {QLine(column.x + COLUMN_WIDTH, 0, column.x + COLUMN_WIDTH, height - 1), ink});
        // Only each machine's first sequence is drawn.
        const tvn_events& events = *machine.SEQUENCES->ITEM[0]->EVENTS;
        for (std::int32_t i = 0; i < events.NUM; ++i) {
            const Tvn_event& event = *events.ITEM[static_cast<std::size_t>(i)];
            // maxTick counts every event, including those off screen. It bounds the ruler's
            // numbers below.
            maxTick = std::max<std::int64_t>(maxTick, event.TICKOFF);
            const std::int64_t top = yOfTick(event.TICKON, view.topTick(), zoom);
            const std::int64_t bottom = yOfTick(event.TICKOFF, view.topTick(), zoom);
            // Events ending at or above the header, or starting at or below the panel's bottom,
            // draw nothing.
            if (bottom <= ROW_HEIGHT || top >= height)
                continue;
            const QRect cell(column.x, static_cast<int>(top), COLUMN_WIDTH, static_cast<int>(bottom - top));
            // QRect's bottom() is top + height - 1, so bottom() + 1 is the y of the event's end
            // tick.
            picture.lines.push_back({QLine(cell.left(), cell.bottom() + 1, cell.right(), cell.bottom() + 1),
                                     vn_canvas::toQColor(vn_utils::COL[1])});
            const std::string& name = machine.PATTERNS->ITEM[static_cast<std::size_t>(event.PATTERN)]->NAME;
            text(column.x + 4, cell.top(), vn_canvas::fromBytes(name), cell);
        }
    }
    t = view.topTick();
    // Numbers are right-aligned at x = 58, assuming 5 pixels per digit: "128" starts at 58 - 15 =
    // 43.
    for (int y = ROW_HEIGHT; t < maxTick && y <= height; y += ROW_HEIGHT, t += zoom) {
        const QString number = QString::number(t);
        text(58 - 5 * static_cast<int>(number.size()), y, number);
    }
    const TRect& info = view.infoRect();
    // The first column's machine stands for the cursor machine whose patterns are listed.
    const Tvn_machine& machine = *song.MACHINES->ITEM[static_cast<std::size_t>(view.columns()[0].machine)];
    // The info panel reaches 4 pixels around the info rect, and its height is cut at the panel's
    // bottom.
    picture.fills.push_back(
        {QRect(info.Left - 4, info.Top - 4, info.width() + 8, std::min(info.Bottom, height) - info.Top + 8),
         vn_canvas::toQColor(vn_utils::COL[4])});
    int y = info.Top;
    for (const char* line : {". clear/unslice", ", break/slice"}) {
        text(info.Left, y, QString::fromLatin1(line));
        y += ROW_HEIGHT;
    }
    // The pattern list follows the two fixed lines, one row per pattern, each prefixed with its
    // index.
    for (int p = 0; p < machine.PATTERNS->NUM; ++p, y += ROW_HEIGHT)
        text(info.Left, y,
             QString::number(p) + ' ' +
                 vn_canvas::fromBytes(machine.PATTERNS->ITEM[static_cast<std::size_t>(p)]->NAME));
    return picture;
}

// The drawing order decides what covers what: background, then fills, then the header outline,
// then lines, then texts on top.
void drawSequencePicture(QImage& image, const SequencePicture& picture) {
    image.fill(picture.background);
    QPainter painter(&image);
    for (const SequencePicture::Fill& fill : picture.fills)
        painter.fillRect(fill.rect, fill.colour);
    painter.setPen(vn_canvas::toQColor(vn_utils::COL[0]));
    painter.drawRect(picture.header);
    for (const SequencePicture::Line& line : picture.lines) {
        painter.setPen(line.colour);
        painter.drawLine(line.line);
    }
    painter.setFont(picture.font);
    painter.setPen(vn_canvas::toQColor(vn_utils::COL[0]));
    for (const SequencePicture::Text& text : picture.texts) {
        // The clip is set only for clipped texts and switched off after each one. Otherwise the
        // next unclipped text would inherit it.
        if (!text.clip.isNull())
            painter.setClipRect(text.clip);
        painter.drawStaticText(text.topLeft, text.text);
        if (!text.clip.isNull())
            painter.setClipping(false);
    }
}

void BM_SequenceEditorFloor(benchmark::State& state) {
    if (!buildSong()) {
        state.SkipWithError("the Gear machines of the build folder did not load");
        return;
    }
    Tvn_gui_seqview view;
    view.resize(WIDTH, HEIGHT);
    view.show();
    view.Repaint();
    Tvn_font font;
    font.Name = "Arial";
    font.setSize(8);
    // The picture is built once outside the loop, so only the drawing is timed. The "texts"
    // counter reports how many texts it holds.
    const SequencePicture picture =
        sequencePicture(*vantle_gui::program().song, view, vn_canvas::toQFont(font), WIDTH, HEIGHT);
    QImage image(WIDTH, HEIGHT, QImage::Format_ARGB32_Premultiplied);
    for (auto _ : state)
        drawSequencePicture(image, picture);
    state.counters["texts"] = static_cast<double>(picture.texts.size());
}
BENCHMARK(BM_SequenceEditorFloor)->Unit(benchmark::kMillisecond);

} // namespace

int main(int argc, char** argv) {
    // With the last argument 0, a platform already set in the environment is kept. Otherwise
    // widgets paint offscreen, without a display.
    setenv("QT_QPA_PLATFORM", "offscreen", 0);
    Tvn_application application(argc, argv);
    benchmark::Initialize(&argc, argv);
    benchmark::RunSpecifiedBenchmarks();
    benchmark::Shutdown();
    // The song is released while the application object still exists, since the application is
    // only destroyed when main returns.
    vantle_gui::program().song.reset();
    return 0;
}
