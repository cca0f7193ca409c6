/*
 * Tests for the scope and dot-ring drawing routines in vn_gui_draw. Each test draws on one bitmap
 * through its canvas: drawScope from a float ring buffer, drawScopeSmallint from an int16 ring
 * buffer, and drawDotRing with its circles. The canvas starts with a red pen, and its OnChange
 * handler counts notifications. The pixelsIn and traceOf helpers find the pixels of one colour.
 * Tagged samples give each ring index its own row, so a trace shows exactly which sample every
 * column read. The last test saves a picture beside the build folder.
 */
#include "vn_canvas.h"
#include "vn_gui_draw.h"
#include "vn_qt_app.h"

#include <QCoreApplication>
#include <QDir>
#include <QFileInfo>
#include <QImage>

#include <gtest/gtest.h>

#include <cmath>
#include <cstdint>
#include <iostream>
#include <limits>
#include <memory>
#include <vector>

namespace {

constexpr TColor WHITE = 0xFFFFFF;
constexpr TColor RED = 0x0000FF; // 0x00BBGGRR
constexpr TColor GREEN = 0x00C000;
constexpr TColor BLUE = 0xFF0000;
constexpr float NaN = std::numeric_limits<float>::quiet_NaN();
constexpr float INF = std::numeric_limits<float>::infinity();
// The largest int, used to push coordinates and sizes to the edge of the 32-bit range.
constexpr int INT_HIGH = std::numeric_limits<int>::max();

struct Pixel {
    int X;
    int Y;
    // Defaulted equality and the printer below let EXPECT_EQ compare pixel lists and print them on
    // failure.
    friend bool operator==(const Pixel&, const Pixel&) = default;
};

std::ostream& operator<<(std::ostream& out, const Pixel& p) {
    return out << "(" << p.X << "," << p.Y << ")";
}

// The pixels in colour, row by row, or column by column (the order of a trace).
std::vector<Pixel> pixelsIn(const Tvn_canvas& canvas, TColor color, bool byColumn = false) {
    std::vector<Pixel> result;
    // Scanning columns outermost yields a one-pixel-per-column trace in left-to-right order.
    const int outer = byColumn ? canvas.Width() : canvas.Height();
    const int inner = byColumn ? canvas.Height() : canvas.Width();
    for (int i = 0; i < outer; ++i)
        for (int j = 0; j < inner; ++j) {
            const Pixel p = byColumn ? Pixel{i, j} : Pixel{j, i};
            if (canvas.getPixel(p.X, p.Y) == color)
                result.push_back(p);
        }
    return result;
}

std::vector<Pixel> traceOf(const Tvn_canvas& canvas, TColor color) {
    return pixelsIn(canvas, color, true);
}

class DrawTest : public ::testing::Test {
protected:
    DrawTest() {
        vn_test::qtApp();
        canvas.Pen.Color = RED;
        // Counting changes shows whether a draw call notified the canvas at all, and how often.
        canvas.OnChange = [this] { ++changes; };
        floats->fill(0.0f);
        shorts->fill(0);
    }
    void scope(int left, int top, int width, int height, int exponent, int ringLength, int start, int span) {
        vn_gui_draw::drawScope(canvas, left, top, width, height, exponent, floats.get(), ringLength, start,
                               span);
    }
    void smallint(int left, int top, int width, int height, int exponent, int ringLength, int start,
                  int span) {
        vn_gui_draw::drawScopeSmallint(canvas, left, top, width, height, exponent, shorts.get(), ringLength,
                                       start, span);
    }

    // The bitmap is declared before the canvas reference, so it is built first and the reference
    // binds to a live canvas.
    Tvn_bitmap bitmap{160, 120};
    Tvn_canvas& canvas = bitmap.Canvas;
    int changes = 0;
    // The buffers are held on the heap. The tests index them up to the 32768-sample ring limit.
    std::unique_ptr<TstaticFloatBuffer> floats = std::make_unique<TstaticFloatBuffer>();
    std::unique_ptr<TstaticBuffer> shorts = std::make_unique<TstaticBuffer>();
};

// ---- drawScope ----------------------------------------------------------------------

// Every ring index gets its own row offset (-50..50 at height 100, scale 655), so
// the row of a column tells which sample it shows.
float taggedSample(std::int64_t index) {
    // The offset index·37 mod 101 − 50 lies in −50..50. Multiplying by 655, the scale at height
    // 100, makes sample div 655 give the offset back exactly. For example, index 1 gives −13·655 =
    // −8515, which is drawn 13 rows above the middle row 60.
    return static_cast<float>((index * 37 % 101 - 50) * 655);
}
int taggedOffset(std::int64_t index) {
    return static_cast<int>(index * 37 % 101 - 50);
}

TEST_F(DrawTest, ScopeColumnsShowEveryStepthSampleAroundTheRing) {
    for (std::size_t i = 0; i < floats->size(); ++i)
        (*floats)[i] = taggedSample(static_cast<std::int64_t>(i));
    struct Case {
        int ringLength, start, span;
        std::int64_t step;
    };
    const Case cases[] = {
        {700, 5, 1024, 10},         // (span - 1) div width
        {700, -25, 1024, 10},       // negative start
        {700, 3, -1000, -10},       // negative step
        {40000, 30000, 98300, 982}, // ring held to the buffer's 32768
        {700, 9, 0, 0},             // span 0: every column shows start
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(testing::Message()
                     << "ring " << c.ringLength << " start " << c.start << " span " << c.span);
        // Resizing to zero and back gives each case a fresh bitmap, so the trace holds only this
        // draw.
        bitmap.SetSize(0, 0);
        bitmap.SetSize(100, 120);
        scope(0, 10, 100, 100, 0, c.ringLength, c.start, c.span);
        const std::int64_t ring = std::min(c.ringLength, 32768);
        std::vector<Pixel> expected;
        for (int column = 0; column < 100; ++column) {
            // Adding the ring and taking the remainder again keeps the index non-negative. At
            // column 0 with start −25, −25 mod 700 is −25, and adding 700 gives 675.
            const std::int64_t index = (((column * c.step + c.start) % ring) + ring) % ring;
            expected.push_back({column, 60 + taggedOffset(index)});
        }
        EXPECT_EQ(traceOf(canvas, RED), expected);
    }
}

TEST_F(DrawTest, ScopeSampleValuesMapToRows) {
    struct Case {
        int top, height;
        float sample;
        int y;
    };
    // The middle row is top + height div 2. The scale matches 65535 div height: 655 at height 100
    // and 13107 at height 5. Samples are rounded half to even, held to −32766..32768 (NaN counts
    // as 0), then divided by the scale toward zero. For example, 40000 is held to 32768, and 32768
    // div 655 = 50, giving row 110.
    const Case cases[] = {
        {10, 100, 0.0f, 60},      // middle = top + height div 2
        {10, 100, 1000.0f, 61},   // positive samples below the middle
        {10, 100, -1000.0f, 59},  // the division cuts toward zero
        {10, 100, 32768.0f, 110}, // full scale: half the height
        {10, 100, 40000.0f, 110}, // drawn like 32768
        {10, 100, -40000.0f, 10}, // held to -32766
        {10, 100, 654.5f, 60},    // halves to even: 654
        {10, 100, 655.5f, 61},    // 656
        {10, 100, NaN, 60},       {10, 100, INF, 110},
        {10, 100, -INF, 10},      {10, 5, 32768.0f, 14},     // scale 13107
        {10, 5, -32766.0f, 10},   {-34990, 70000, 5.0f, 15}, // above 65535 pixels high the scale is 1
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(testing::Message()
                     << "top " << c.top << " height " << c.height << " sample " << c.sample);
        bitmap.SetSize(0, 0);
        bitmap.SetSize(160, 120);
        floats->fill(c.sample);
        scope(20, c.top, 3, c.height, 0, 64, 0, 64);
        EXPECT_EQ(pixelsIn(canvas, RED), (std::vector<Pixel>{{20, c.y}, {21, c.y}, {22, c.y}}));
    }
}

TEST_F(DrawTest, ScopeGuardsDrawNothing) {
    struct Case {
        const char* what;
        int left, top, width, height, ringLength;
        bool buffer;
    };
    const Case cases[] = {
        {"height 4", 10, 10, 50, 4, 64, true},
        {"height 0", 10, 10, 50, 0, 64, true},
        {"width 0", 10, 10, 0, 50, 64, true},
        {"negative width", 10, 10, -5, 50, 64, true},
        {"ring 0", 10, 10, 50, 50, 0, true},
        {"negative ring", 10, 10, 50, 50, -1, true},
        {"left + width < 2", -10, 10, 11, 50, 64, true},
        {"top + height < 2", 10, -50, 50, 51, 64, true},
        {"no buffer", 10, 10, 50, 50, 64, false},
    };
    floats->fill(1000.0f);
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        vn_gui_draw::drawScope(canvas, c.left, c.top, c.width, c.height, 0, c.buffer ? floats.get() : nullptr,
                               c.ringLength, 0, 100);
        EXPECT_TRUE(pixelsIn(canvas, RED).empty());
    }
    // No guard case so much as signals a change, so each returns before touching the canvas.
    EXPECT_EQ(changes, 0);
}

TEST_F(DrawTest, ScopeSetsOnlyItsTraceAndKeepsPenAndBrush) {
    canvas.Brush = Tvn_brush{BLUE, bsSolid};
    canvas.FillRect(0, 0, 160, 120);
    canvas.Pen = Tvn_pen{RED, 3, psDash};
    canvas.Brush.Style = bsCross;
    changes = 0;
    for (int i = 0; i < 64; ++i)
        (*floats)[static_cast<std::size_t>(i)] = static_cast<float>(i * 500 - 16000);
    scope(30, 20, 40, 80, 0, 64, 0, 64);

    const std::vector<Pixel> trace = traceOf(canvas, RED);
    // 40 columns give 40 red pixels. The thick dashed pen still draws a one-pixel trace.
    ASSERT_EQ(trace.size(), 40u);
    // Column 7 shows sample 7 (step 1): -12500 div 819 = -15 above the middle 60.
    EXPECT_EQ(trace[7], (Pixel{37, 45}));
    // Only the 40 trace pixels replace the blue fill; no other pixel changes.
    EXPECT_EQ(pixelsIn(canvas, BLUE).size(), 160u * 120u - 40u);
    EXPECT_EQ(changes, 1); // one change for the whole trace
    EXPECT_EQ(canvas.Pen.Color, RED);
    EXPECT_EQ(canvas.Pen.Width, 3);
    EXPECT_EQ(canvas.Pen.Style, psDash);
    EXPECT_EQ(canvas.Brush.Color, BLUE);
    EXPECT_EQ(canvas.Brush.Style, bsCross);
}

// An exponent from 1 to 16, and values held into that range, must give the same picture as
// exponent 0.
TEST_F(DrawTest, ScopeExponentRepeatsPixelsWithoutStretchingTheTrace) {
    for (std::size_t i = 0; i < floats->size(); ++i)
        (*floats)[i] = taggedSample(static_cast<std::int64_t>(i));
    scope(5, 10, 100, 100, 0, 4096, 11, 4096);
    const QImage once = bitmap.image().copy();
    ASSERT_EQ(traceOf(canvas, RED).size(), 100u);
    // Exponents outside 0..16 are held to it.
    for (const int exponent : {1, 16, -3, 40}) {
        SCOPED_TRACE(exponent);
        bitmap.SetSize(0, 0);
        bitmap.SetSize(160, 120);
        scope(5, 10, 100, 100, exponent, 4096, 11, 4096);
        EXPECT_TRUE(bitmap.image() == once);
    }
}

TEST_F(DrawTest, ScopeColumnsOutsideTheImageAreSkipped) {
    for (std::size_t i = 0; i < floats->size(); ++i)
        (*floats)[i] = taggedSample(static_cast<std::int64_t>(i));
    // Columns 150..199 fall on x 0..49.
    scope(-150, 10, 200, 100, 0, 1000, 0, 201);
    const std::vector<Pixel> trace = traceOf(canvas, RED);
    ASSERT_EQ(trace.size(), 50u);
    EXPECT_EQ(trace.front(), (Pixel{0, 60 + taggedOffset(150)}));
    EXPECT_EQ(trace.back(), (Pixel{49, 60 + taggedOffset(199)}));
    // Coordinates beyond the 32-bit range and huge widths neither overflow nor take long.
    bitmap.SetSize(0, 0);
    bitmap.SetSize(160, 120);
    // This draws to the right of the image, so it leaves no pixels.
    scope(INT_HIGH - 10, 10, 100, 100, 16, 1000, 0, 200);
    // A width of INT_HIGH draws one pixel in each of the 160 image columns. It must neither
    // overflow nor walk every off-image column.
    scope(0, 10, INT_HIGH, 100, 16, 1000, 0, INT_HIGH);
    // This draws below the image, so it leaves no pixels.
    scope(0, INT_HIGH - 10, 100, 100, 0, 1000, 0, 200);
    EXPECT_EQ(traceOf(canvas, RED).size(), 160u);
    EXPECT_EQ(pixelsIn(canvas, RED).back(), (Pixel{159, 10}));
}

// ---- drawScopeSmallint ----------------------------------------------------------------

TEST_F(DrawTest, SmallintScopeStepsBySpanDivWidthAndDoesNotClip) {
    for (std::size_t i = 0; i < shorts->size(); ++i)
        (*shorts)[i] = static_cast<std::int16_t>(i % 7 * 327);
    // step = 1000 div 100 = 10 (drawScope would take 9); scale 32768 div 100 = 327.
    smallint(0, 10, 100, 100, 0, 5000, 3, 1000);
    std::vector<Pixel> expected;
    for (int column = 0; column < 100; ++column)
        expected.push_back({column, 60 + (column * 10 + 3) % 7});
    EXPECT_EQ(traceOf(canvas, RED), expected);

    struct Case {
        int top, height;
        std::int16_t sample;
        int y;
    };
    const Case cases[] = {
        {100, 100, 32767, 250},    // not held: beyond the rectangle
        {100, 100, -32768, 50},    //
        {100, 100, -600, 149},     // the division cuts toward zero
        {10, 4, 16384, 14},        // no size test
        {10, 1, 32767, 10},        // scale 32768
        {10, 1, -32768, 9},        //
        {-16374, 32768, 100, 110}, // scale 1
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(testing::Message() << "height " << c.height << " sample " << c.sample);
        bitmap.SetSize(0, 0);
        bitmap.SetSize(160, 300);
        shorts->fill(c.sample);
        smallint(20, c.top, 2, c.height, 0, 64, 0, 64);
        EXPECT_EQ(pixelsIn(canvas, RED), (std::vector<Pixel>{{20, c.y}, {21, c.y}}));
    }
}

TEST_F(DrawTest, SmallintScopeGuardsAndItsOwnSizeRules) {
    shorts->fill(0);
    struct Case {
        const char* what;
        int width, height, ringLength;
        bool buffer;
    };
    const Case cases[] = {
        {"width 0", 0, 50, 64, true}, {"height 0", 50, 0, 64, true},    {"height 32769", 50, 32769, 64, true},
        {"ring 0", 50, 50, 0, true},  {"no buffer", 50, 50, 64, false},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        vn_gui_draw::drawScopeSmallint(canvas, 10, 10, c.width, c.height, 0,
                                       c.buffer ? shorts.get() : nullptr, c.ringLength, 0, 64);
        EXPECT_TRUE(pixelsIn(canvas, RED).empty());
    }
    EXPECT_EQ(changes, 0);
    // left + width below 2 still draws: column 5 lands on x 0; negative starts wrap.
    smallint(-5, 10, 6, 10, 1, 64, -70, 6);
    EXPECT_EQ(pixelsIn(canvas, RED), (std::vector<Pixel>{{0, 15}}));
    EXPECT_EQ(changes, 1);
}

// ---- drawDotRing ------------------------------------------------------------------------

// The box around the pen-coloured pixels inside the frame (Right/Bottom exclusive).
TRect circlesBox(const Tvn_canvas& canvas, const TRect& frame) {
    TRect box{INT_HIGH, INT_HIGH, 0, 0};
    for (const Pixel& p : pixelsIn(canvas, RED))
        if (p.X > frame.Left && p.X < frame.Right - 1 && p.Y > frame.Top && p.Y < frame.Bottom - 1) {
            box.Left = std::min(box.Left, p.X);
            box.Top = std::min(box.Top, p.Y);
            box.Right = std::max(box.Right, p.X + 1);
            box.Bottom = std::max(box.Bottom, p.Y + 1);
        }
    // If no red pixel was found, an empty TRect is returned, so it equals the "no circles" cases.
    return box.Right == 0 ? TRect{} : box;
}

TEST_F(DrawTest, DotRingPlacesItsCirclesAndTheNextOne) {
    // Centre (100, 100), radius 25; angle 0 lies below the centre.
    const TRect frame = Rect(0, 0, 200, 200);
    struct Case {
        int n, m;
        TRect circles, out;
    };
    const Case cases[] = {
        {1, 4, Rect(75, 100, 125, 150), Rect(100, 75, 150, 125)},
        {2, 4, Rect(75, 75, 150, 150), Rect(75, 50, 125, 100)},
        {4, 4, Rect(50, 50, 150, 150), Rect(75, 100, 125, 150)},
        {3, 0, Rect(75, 100, 125, 150), Rect(75, 100, 125, 150)}, // no places: all at angle 0
        {2, -2, Rect(75, 100, 125, 150), Rect(75, 100, 125, 150)},
        {0, 4, TRect{}, Rect(75, 100, 125, 150)}, // no circles
        {-1, 0, TRect{}, Rect(75, 100, 125, 150)},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(testing::Message() << "n " << c.n << " m " << c.m);
        bitmap.SetSize(0, 0);
        bitmap.SetSize(200, 200);
        canvas.Pen = Tvn_pen{RED, 1, psSolid};
        canvas.Brush = Tvn_brush{GREEN, bsSolid};
        TRect out{-1, -1, -1, -1};
        vn_gui_draw::drawDotRing(canvas, frame, c.n, c.m, out);
        EXPECT_EQ(out, c.out);
        EXPECT_EQ(circlesBox(canvas, frame), c.circles);
        // The frame in the pen, the inside in the brush.
        EXPECT_EQ(canvas.getPixel(0, 0), RED);
        EXPECT_EQ(canvas.getPixel(199, 199), RED);
        EXPECT_EQ(canvas.getPixel(10, 10), GREEN);
        EXPECT_EQ(canvas.Pen.Color, RED);
        EXPECT_EQ(canvas.Brush.Color, GREEN);
        EXPECT_EQ(canvas.Brush.Style, bsSolid);
    }
}

TEST_F(DrawTest, DotRingFarOutKeepsItsCoordinatesInRange) {
    TRect out;
    const TRect far = Rect(2000000000, 2000000000, 2100000000, 2100000000);
    vn_gui_draw::drawDotRing(canvas, far, 0, 4, out);
    // Centre 2050000000, radius 512500000: the right and bottom edges are held.
    EXPECT_EQ(out, Rect(1537500000, 2050000000, INT_HIGH, INT_HIGH));
    vn_gui_draw::drawDotRing(canvas, far, 3, 4, out);
    EXPECT_EQ(out.Left, 1025000000);
    EXPECT_EQ(out.Right, 2050000000);
    EXPECT_EQ(out.Bottom, INT_HIGH);
    // The far frame lies entirely outside the 160×120 bitmap, so nothing is drawn.
    EXPECT_TRUE(pixelsIn(canvas, RED).empty());
}

// ---- A picture for a person to look at --------------------------------------------------

TEST_F(DrawTest, PictureOfScopesAndADotRing) {
    bitmap.SetSize(0, 0);
    bitmap.SetSize(420, 200);
    canvas.Brush = Tvn_brush{0x202020, bsSolid};
    canvas.FillRect(0, 0, 420, 200);
    // A decaying stereo sine: left and right interleaved.
    for (std::size_t i = 0; i < floats->size(); ++i) {
        // Taking i / 2 before converting to double gives both samples of a frame the same time.
        // The two channels then differ only in frequency.
        const double t = static_cast<double>(i / 2);
        (*floats)[i] =
            static_cast<float>(30000.0 * std::exp(-t / 4000.0) * std::sin(t * (i % 2 ? 0.05 : 0.031)));
    }
    for (std::size_t i = 0; i < shorts->size(); ++i)
        (*shorts)[i] = static_cast<std::int16_t>(i % 400 < 200 ? 12000 : -12000);
    canvas.Pen.Color = 0x00FF00;
    vn_gui_draw::drawScope(canvas, 10, 10, 190, 80, 0, floats.get(), 32768, 0, 2000);
    canvas.Pen.Color = 0xFFFF00;
    // Exponent 1 and start 1 give a second, shorter-span view of the same buffer in the lower
    // half.
    vn_gui_draw::drawScope(canvas, 10, 100, 190, 90, 1, floats.get(), 32768, 1, 400);
    canvas.Pen.Color = 0x00FFFF;
    vn_gui_draw::drawScopeSmallint(canvas, 210, 10, 200, 80, 0, shorts.get(), 32768, 0, 2000);
    canvas.Pen.Color = 0xFFFFFF;
    canvas.Brush = Tvn_brush{0x804000, bsSolid};
    TRect out;
    vn_gui_draw::drawDotRing(canvas, Rect(250, 100, 370, 190), 6, 8, out);
    canvas.Brush.Color = 0x0000FF;
    // Filling the next place of the dot ring in blue marks where circle 7 would go.
    canvas.Ellipse(out);

    const QString buildFolder = QFileInfo(QCoreApplication::applicationDirPath() + "/..").canonicalFilePath();
    const QString file = buildFolder + "/vn_gui_draw.png";
    ASSERT_TRUE(bitmap.image().save(file, "PNG"));
    std::cout << "picture: " << file.toStdString() << "\n";
    // Green pixels show that the first scope drew into the saved picture.
    EXPECT_FALSE(pixelsIn(canvas, 0x00FF00).empty());
}

} // namespace
