/*
 * Tests a canvas that draws into Qt images using colours stored as 0x00BBGGRR, checking each
 * drawing call pixel by pixel. Most tests start from a white bitmap: either the CanvasTest
 * fixture's 32x24 one or a fresh Tvn_bitmap, which the tests expect to start white. They set a
 * pen, brush or font, draw, and read the result back through getPixel or inkBounds. Text is
 * checked against QPainter drawing the same strings at the baseline. The image tests check that
 * 32-bit and other formats give the same pixels, and the bitmap test covers SetSize and the
 * OnChange callback.
 */
#include "vn_canvas.h"

#include <QColor>
#include <QFontInfo>
#include <QPainter>

#include <gtest/gtest.h>

#include <optional>
#include <string>

namespace {

// Reference colours for the tests; WHITE is also the background that every bitmap here starts with
// or is filled to, so inkBounds is always called with it.
constexpr TColor WHITE = 0xFFFFFF;
constexpr TColor BLACK = 0x000000;
constexpr TColor RED = 0x0000FF; // 0x00BBGGRR
constexpr TColor BLUE = 0xFF0000;

// Pixels of the canvas that differ from the background, as a bounding rectangle
// (Right/Bottom exclusive); empty when none.
TRect inkBounds(const Tvn_canvas& canvas, TColor background) {
    // Starts inverted, with Left/Top at the far edges and Right/Bottom at zero, so the first
    // differing pixel sets all four sides at once.
    TRect box{canvas.Width(), canvas.Height(), 0, 0};
    for (int y = 0; y < canvas.Height(); ++y)
        for (int x = 0; x < canvas.Width(); ++x)
            if (canvas.getPixel(x, y) != background) {
                box.Left = std::min(box.Left, x);
                box.Top = std::min(box.Top, y);
                // The x + 1 and y + 1 keep Right and Bottom exclusive: a single inked pixel at
                // (3,4) gives the box {3,4,4,5}.
                box.Right = std::max(box.Right, x + 1);
                box.Bottom = std::max(box.Bottom, y + 1);
            }
    // Right can stay 0 only when no pixel differed, because any ink sets it to at least 1; that
    // case becomes the default empty TRect the tests compare against.
    return box.Right == 0 ? TRect{} : box;
}

// Fixture giving each test a 32x24 bitmap filled white; the brush stays white and solid
// afterwards, so tests set Brush.Color or the whole brush before drawing.
class CanvasTest : public ::testing::Test {
protected:
    CanvasTest() : bitmap(32, 24) {
        bitmap.Canvas.Brush = Tvn_brush{WHITE, bsSolid};
        bitmap.Canvas.FillRect(0, 0, 32, 24);
    }
    Tvn_bitmap bitmap;
    // Declared after bitmap, so it binds to an already constructed member; members are initialised
    // in declaration order.
    Tvn_canvas& canvas = bitmap.Canvas;
};

// Covers the conversions between TColor, QColor and 32-bit pixels: toPixel turns 0x563412 into
// 0xFF123456, which is opaque with the red and blue bytes swapped, and fromPixel drops the top
// byte again.
TEST(CanvasColour, ByteOrderIsBlueGreenRed) {
    EXPECT_EQ(vn_canvas::toQColor(RED), QColor(255, 0, 0));
    EXPECT_EQ(vn_canvas::toQColor(0x00B0FF), QColor(255, 0xB0, 0)); // COL[5]: orange
    EXPECT_EQ(vn_canvas::fromQColor(QColor(0x12, 0x34, 0x56)), 0x563412u);
    EXPECT_EQ(vn_canvas::toPixel(0x563412), 0xFF123456u);
    EXPECT_EQ(vn_canvas::fromPixel(0xFF123456u), 0x563412u);
}

// The pixel is read with Qt's own QImage::pixel to show that the fill stored Qt's colour order
// rather than the raw TColor value.
TEST_F(CanvasTest, FillsStoreTheColourInTheImageAsQtReadsIt) {
    canvas.Brush.Color = RED;
    canvas.FillRect(0, 0, 4, 4);
    EXPECT_EQ(QColor(bitmap.image().pixel(1, 1)), QColor(255, 0, 0));
    EXPECT_EQ(canvas.getPixel(1, 1), RED);
}

// FillRect(2,3,6,5) must ink columns 2..5 and rows 3..4, which inkBounds reports as Rect(2,3,6,5)
// because its Right and Bottom are exclusive too.
TEST_F(CanvasTest, FillRectExcludesTheRightAndBottomEdge) {
    canvas.Brush.Color = RED;
    canvas.FillRect(2, 3, 6, 5);
    EXPECT_EQ(inkBounds(canvas, WHITE), Rect(2, 3, 6, 5));
    // Reversed or empty rectangles fill nothing.
    Tvn_bitmap other(8, 8);
    other.Canvas.Brush.Color = RED;
    // Left equals Right here, so the rectangle has zero width and nothing may change.
    other.Canvas.FillRect(5, 5, 5, 7);
    EXPECT_EQ(inkBounds(other.Canvas, WHITE), TRect{});
}

// With a 1-pixel pen the outline lies on the outermost inside columns (2 and 7) and rows (2 and
// 5). The brush fills only the pixels within that frame.
TEST_F(CanvasTest, RectangleOutlinesInsideItsBoundsWithThePenAndFillsWithTheBrush) {
    canvas.Pen = Tvn_pen{BLACK, 1, psSolid};
    canvas.Brush = Tvn_brush{RED, bsSolid};
    canvas.Rectangle(2, 2, 8, 6);
    EXPECT_EQ(inkBounds(canvas, WHITE), Rect(2, 2, 8, 6));
    for (int x = 2; x < 8; ++x) {
        EXPECT_EQ(canvas.getPixel(x, 2), BLACK) << x;
        EXPECT_EQ(canvas.getPixel(x, 5), BLACK) << x;
    }
    EXPECT_EQ(canvas.getPixel(2, 3), BLACK);
    EXPECT_EQ(canvas.getPixel(7, 4), BLACK);
    EXPECT_EQ(canvas.getPixel(3, 3), RED);
    EXPECT_EQ(canvas.getPixel(6, 4), RED);
    // Column 8 and row 6 are the exclusive edges and must stay background.
    EXPECT_EQ(canvas.getPixel(8, 4), WHITE);
    EXPECT_EQ(canvas.getPixel(4, 6), WHITE);
}

TEST_F(CanvasTest, RectangleWithoutPenStopsOnePixelShortAndClearBrushLeavesTheInside) {
    canvas.Pen.Style = psClear;
    canvas.Brush = Tvn_brush{RED, bsSolid};
    canvas.Rectangle(2, 2, 8, 6);
    // Without a pen the fill covers only columns 2..6 and rows 2..4, one pixel short of the bounds
    // on the right and bottom.
    EXPECT_EQ(inkBounds(canvas, WHITE), Rect(2, 2, 7, 5));

    Tvn_bitmap framed(16, 16);
    framed.Canvas.Pen = Tvn_pen{BLACK, 1, psSolid};
    // A clear brush leaves the inside as it was, so only the black frame changes the image.
    framed.Canvas.Brush.Style = bsClear;
    framed.Canvas.Rectangle(1, 1, 9, 9);
    EXPECT_EQ(framed.Canvas.getPixel(4, 4), WHITE);
    EXPECT_EQ(framed.Canvas.getPixel(1, 4), BLACK);
}

TEST_F(CanvasTest, LinesExcludeTheirEndPointAndMoveThePen) {
    canvas.Pen = Tvn_pen{BLACK, 1, psSolid};
    canvas.MoveTo(1, 1);
    // From (1,1) to (6,1) the pixels x 1..5 are inked, and PenPos ends on the excluded end point
    // (6,1).
    canvas.LineTo(6, 1);
    EXPECT_EQ(inkBounds(canvas, WHITE), Rect(1, 1, 6, 2));
    EXPECT_EQ(canvas.PenPos, (TPoint{6, 1}));

    Tvn_bitmap diagonal(16, 16);
    diagonal.Canvas.Pen = Tvn_pen{BLACK, 1, psSolid};
    // The diagonal from (0,0) to (4,4) inks (0,0) through (3,3) only.
    diagonal.Canvas.Line(0, 0, 4, 4);
    for (int i = 0; i < 4; ++i)
        EXPECT_EQ(diagonal.Canvas.getPixel(i, i), BLACK) << i;
    EXPECT_EQ(diagonal.Canvas.getPixel(4, 4), WHITE);
    EXPECT_EQ(inkBounds(diagonal.Canvas, WHITE), Rect(0, 0, 4, 4));

    // Upwards and leftwards too.
    Tvn_bitmap back(16, 16);
    back.Canvas.Pen = Tvn_pen{BLACK, 1, psSolid};
    // Drawn leftwards, the start (10,5) is inked and the end (2,5) is not, so ink covers x 3..10.
    back.Canvas.Line(10, 5, 2, 5);
    EXPECT_EQ(inkBounds(back.Canvas, WHITE), Rect(3, 5, 11, 6));
}

TEST_F(CanvasTest, WidePensAndClearPens) {
    // Only a lower bound on the stroke height and one centre pixel are checked, leaving room for
    // how a 3-pixel pen is rasterised.
    canvas.Pen = Tvn_pen{BLACK, 3, psSolid};
    canvas.Line(4, 10, 20, 10);
    const TRect ink = inkBounds(canvas, WHITE);
    EXPECT_GE(ink.height(), 3);
    EXPECT_EQ(canvas.getPixel(12, 10), BLACK);

    Tvn_bitmap none(8, 8);
    none.Canvas.Pen.Style = psClear;
    // A clear pen draws nothing but still moves PenPos to the end point.
    none.Canvas.Line(0, 0, 7, 7);
    EXPECT_EQ(inkBounds(none.Canvas, WHITE), TRect{});
    EXPECT_EQ(none.Canvas.PenPos, (TPoint{7, 7}));
}

TEST_F(CanvasTest, HatchedBrushesDrawLinesInTheBrushColourAndLeaveTheBackground) {
    // Each case pairs a hatch style with the offset from a set pixel to the next pixel of the same
    // hatch line.
    struct Case {
        TBrushStyle style;
        int stepX; // the neighbour on the next row that continues a line
        int stepY;
    };
    for (const Case c : {Case{bsFDiagonal, 1, 1}, Case{bsBDiagonal, -1, 1}, Case{bsHorizontal, 1, 0},
                         Case{bsVertical, 0, 1}}) {
        Tvn_bitmap b(32, 32);
        b.Canvas.Brush = Tvn_brush{WHITE, bsSolid};
        b.Canvas.FillRect(0, 0, 32, 32);
        b.Canvas.Brush = Tvn_brush{BLUE, c.style};
        b.Canvas.FillRect(4, 4, 28, 28);
        int set = 0;
        int clear = 0;
        int continued = 0;
        // Samples only the interior 8..19, so how the hatch meets the fill's edges at 4 and 28
        // does not count. Neighbours read at one step away still lie inside the hatched area.
        for (int y = 8; y < 20; ++y)
            for (int x = 8; x < 20; ++x) {
                const TColor pixel = b.Canvas.getPixel(x, y);
                // Only the brush colour or untouched background may appear: the gaps between hatch
                // lines keep what was there.
                ASSERT_TRUE(pixel == BLUE || pixel == WHITE) << c.style;
                if (pixel == BLUE) {
                    ++set;
                    if (b.Canvas.getPixel(x + c.stepX, y + c.stepY) == BLUE)
                        ++continued;
                } else {
                    ++clear;
                }
            }
        EXPECT_GT(set, 0) << c.style;
        // There must be more gaps than set pixels, and every set pixel must continue its line.
        // This tells thin lines apart from a full fill or scattered dots.
        EXPECT_GT(clear, set) << c.style;
        EXPECT_EQ(continued, set) << c.style;
        // The exclusive right edge 28 of FillRect holds for hatched brushes too.
        EXPECT_EQ(inkBounds(b.Canvas, WHITE).Right <= 28, true) << c.style;
    }
}

TEST_F(CanvasTest, TextIsPlacedByItsTopLeftCorner) {
    // The font is set on the fixture canvas only to be copied to b below; all drawing happens on
    // b.
    canvas.Font.Name = "Fixedsys";
    canvas.Font.setSize(10);
    canvas.Font.Color = BLACK;
    canvas.Brush.Style = bsClear;
    Tvn_bitmap b(64, 48);
    b.Canvas.Font = canvas.Font;
    b.Canvas.Brush = Tvn_brush{WHITE, bsSolid};
    b.Canvas.FillRect(0, 0, 64, 48);
    b.Canvas.Brush.Style = bsClear;
    b.Canvas.TextOut(10, 20, "H");
    const TRect ink = inkBounds(b.Canvas, WHITE);
    const int height = b.Canvas.TextHeight("H");
    ASSERT_GT(ink.width(), 0);
    // Up to two blank pixels are allowed before the glyph's first inked column.
    EXPECT_GE(ink.Left, 10);
    EXPECT_LE(ink.Left, 12);
    EXPECT_GE(ink.Top, 20);
    EXPECT_LE(ink.Top, 20 + height / 3); // capital letters start near the top of the cell
    EXPECT_LE(ink.Bottom, 20 + height);
    // TextOut leaves PenPos after the text: X advances by TextWidth and Y stays at the top of the
    // cell.
    EXPECT_EQ(b.Canvas.PenPos, (TPoint{10 + b.Canvas.TextWidth("H"), 20}));
}

// Texts drawn one by one (and clipped to a rectangle), in a Painting or not,
// come out as Qt draws them at the baseline of their cell, pixel for pixel, in
// the views' fonts.
TEST(CanvasText, DrawsEveryPixelAsQtDrawsTheText) {
    // Digits, punctuation, mixed-case words and non-ASCII bytes; each is converted for Qt with
    // fromBytes before the reference drawing.
    const char* texts[] = {"C-4",   "...",           "40",       "0F",  "off", ".0.",
                           "123",   "Pattern 07 x2", "XM chn12", "\\/", "/\\", "Jeskola Bass 3",
                           "W_i|l", "\xE4\xF6 \xDF"};
    struct Font {
        const char* name;
        int size;
    };
    // Each family goes through toQFont and its name mapping, and each is tested both outside and
    // inside a Painting scope.
    for (const Font font : {Font{"Fixedsys", 10}, Font{"Arial", 8}, Font{"Courier New", 9}}) {
        for (bool painting : {false, true}) {
            SCOPED_TRACE(std::string(font.name) + (painting ? " in a painting" : ""));
            Tvn_bitmap ours(400, 40);
            ours.Canvas.Font.Name = font.name;
            ours.Canvas.Font.setSize(font.size);
            ours.Canvas.Font.Color = RED;
            // Same size and 32-bit format as the canvas image, so the whole images can be compared
            // at once.
            QImage expected(400, 40, QImage::Format_ARGB32_Premultiplied);
            QPainter painter(&expected);
            painter.setFont(vn_canvas::toQFont(ours.Canvas.Font));
            painter.setPen(vn_canvas::toQColor(RED));
            const QFontMetrics metrics(painter.font());
            for (const char* text : texts) {
                ours.Canvas.Brush = Tvn_brush{WHITE, bsSolid};
                ours.Canvas.FillRect(0, 0, 400, 40);
                expected.fill(vn_canvas::toPixel(WHITE));
                ours.Canvas.Brush.Style = bsClear;
                {
                    // The optional lets one piece of code run with or without a Painting scope.
                    // The scope ends at the closing brace, before the images are compared.
                    std::optional<Tvn_canvas::Painting> scope;
                    if (painting)
                        scope.emplace(ours.Canvas);
                    ours.Canvas.TextOut(3, 5, text);
                    // The second text starts one pixel after PenPos.X, the end of the first text.
                    // The reference reproduces this with horizontalAdvance + 1.
                    ours.Canvas.TextOut(ours.Canvas.PenPos.X + 1, 21, text);
                }
                const QString qtText = vn_canvas::fromBytes(text);
                // QPainter::drawText takes the baseline, while TextOut takes the top of the cell,
                // so the reference adds the ascent to y.
                painter.drawText(3, 5 + metrics.ascent(), qtText);
                painter.drawText(3 + metrics.horizontalAdvance(qtText) + 1, 21 + metrics.ascent(), qtText);
                EXPECT_EQ(ours.image(), expected) << text;
                // TextWidth must match Qt's advance exactly, since callers place the next text by
                // it.
                EXPECT_EQ(ours.Canvas.TextWidth(text), metrics.horizontalAdvance(qtText)) << text;
                // Clipped to a rectangle that cuts the text.
                {
                    std::optional<Tvn_canvas::Painting> scope;
                    if (painting)
                        scope.emplace(ours.Canvas);
                    // Rect(0,30,17,37) is QRect(0,30,17,7) in Qt's width/height form. The text
                    // starts at y 27, above the clip, so its top is cut off.
                    ours.Canvas.TextRect(Rect(0, 30, 17, 37), 2, 27, text);
                }
                // save and restore keep this clip from affecting the next text's reference
                // drawing.
                painter.save();
                painter.setClipRect(QRect(0, 30, 17, 7));
                painter.drawText(2, 27 + metrics.ascent(), qtText);
                painter.restore();
                EXPECT_EQ(ours.image(), expected) << text << " clipped";
            }
        }
    }
}

// With a solid brush the text cell is filled first. The ink must be exactly the TextWidth by
// TextHeight cell at (5,6), and its top-left pixel carries the brush colour.
TEST_F(CanvasTest, TextWithASolidBrushFillsItsCell) {
    Tvn_bitmap b(64, 48);
    b.Canvas.Brush = Tvn_brush{WHITE, bsSolid};
    b.Canvas.FillRect(0, 0, 64, 48);
    b.Canvas.Font.Color = BLACK;
    b.Canvas.Brush = Tvn_brush{RED, bsSolid};
    b.Canvas.TextOut(5, 6, ".");
    const int width = b.Canvas.TextWidth(".");
    const int height = b.Canvas.TextHeight(".");
    EXPECT_EQ(inkBounds(b.Canvas, WHITE), Bounds(5, 6, width, height));
    EXPECT_EQ(b.Canvas.getPixel(5, 6), RED);
}

// mapFontName maps these names to DejaVu families, treating "courier New" like "Courier New". An
// unmapped name such as Marlett is passed through unchanged.
TEST(CanvasFont, MappedFamiliesAndTheirMetrics) {
    EXPECT_EQ(vn_canvas::mapFontName("Fixedsys"), "DejaVu Sans Mono");
    EXPECT_EQ(vn_canvas::mapFontName("courier New"), "DejaVu Sans Mono");
    EXPECT_EQ(vn_canvas::mapFontName("Courier New"), "DejaVu Sans Mono");
    EXPECT_EQ(vn_canvas::mapFontName("Arial"), "DejaVu Sans");
    EXPECT_EQ(vn_canvas::mapFontName("default"), "DejaVu Sans");
    EXPECT_EQ(vn_canvas::mapFontName("Marlett"), "Marlett");

    Tvn_font font;
    font.Name = "Fixedsys";
    font.setSize(10);
    // Size 10 gives Height -13. Below, Height -12 gives Size 9 and a pixelSize of 12, the height
    // without its sign.
    EXPECT_EQ(font.Height(), -13);
    EXPECT_EQ(QFontInfo(vn_canvas::toQFont(font)).family(), "DejaVu Sans Mono");
    // The pattern grid is laid out for 8-pixel characters in 16-pixel rows.
    Tvn_bitmap b(8, 8);
    b.Canvas.Font = font;
    // Sixteen characters at 8 pixels each must measure 128.
    EXPECT_EQ(b.Canvas.TextWidth("0123456789ABCDEF"), 16 * 8);
    EXPECT_LE(b.Canvas.TextHeight("0"), 16);

    font.setHeight(-12);
    EXPECT_EQ(font.Size(), 9);
    EXPECT_EQ(font.pixelSize(), 12);
    font.Name = "Arial";
    // fsBold must reach the QFont as bold while the 12-pixel size is kept.
    font.Style = fsBold;
    const QFont q = vn_canvas::toQFont(font);
    EXPECT_TRUE(q.bold());
    EXPECT_EQ(q.pixelSize(), 12);
    EXPECT_EQ(QFontInfo(q).family(), "DejaVu Sans");
}

TEST_F(CanvasTest, PixelsOutsideTheImageAreIgnored) {
    canvas.setPixel(-1, 0, RED);
    canvas.setPixel(32, 0, RED);
    canvas.setPixel(0, 24, RED);
    EXPECT_EQ(inkBounds(canvas, WHITE), TRect{});
    // getPixel off the image returns 0, the same value as black, so a 0 result alone does not
    // prove a pixel is inside.
    EXPECT_EQ(canvas.getPixel(-1, -1), 0u);
    canvas.setPixel(31, 23, RED);
    EXPECT_EQ(canvas.getPixel(31, 23), RED);
    // Drawing that reaches outside is clipped.
    canvas.Brush.Color = BLUE;
    // Only (0,0)..(1,1) lies inside the image. With the red pixel at (31,23), the ink box now
    // spans the whole image.
    canvas.FillRect(-10, -10, 2, 2);
    EXPECT_EQ(inkBounds(canvas, WHITE), Rect(0, 0, 32, 24));
}

// The source's left half is red and right half blue. The source columns 2..5 straddle the split at
// 4, so the first two destination columns are red and the last two blue.
TEST_F(CanvasTest, CopyRectCopiesPixelsAndStretchesOtherSizes) {
    Tvn_bitmap source(8, 8);
    source.Canvas.Brush.Color = RED;
    source.Canvas.FillRect(0, 0, 4, 8);
    source.Canvas.Brush.Color = BLUE;
    source.Canvas.FillRect(4, 0, 8, 8);
    canvas.CopyRect(Rect(10, 10, 14, 12), source.Canvas, Rect(2, 3, 6, 5));
    EXPECT_EQ(inkBounds(canvas, WHITE), Rect(10, 10, 14, 12));
    EXPECT_EQ(canvas.getPixel(10, 10), RED);
    EXPECT_EQ(canvas.getPixel(11, 11), RED);
    EXPECT_EQ(canvas.getPixel(12, 10), BLUE);
    EXPECT_EQ(canvas.getPixel(13, 11), BLUE);

    // Out of range parts are clipped, not read or written.
    canvas.CopyRect(Rect(30, 22, 38, 30), source.Canvas, Rect(0, 0, 8, 8));
    // The destination (30,22)-(38,30) overhangs the image. Only (30..31, 22..23) are written, from
    // source (0..1, 0..1), which is red.
    EXPECT_EQ(canvas.getPixel(31, 23), RED);
    // The source rectangle starts at -4, and its part outside the source is skipped. Destination
    // 0..3 stays white, and source (0,0) lands at (4,4).
    canvas.CopyRect(Rect(0, 0, 8, 8), source.Canvas, Rect(-4, -4, 4, 4));
    EXPECT_EQ(canvas.getPixel(4, 4), RED);
    EXPECT_EQ(canvas.getPixel(3, 3), WHITE);

    // Stretched: twice the size.
    Tvn_bitmap big(16, 16);
    // Each source pixel becomes 2x2: source column 3 (red) covers 6..7, and column 4 (blue) covers
    // 8..9.
    big.Canvas.CopyRect(Rect(0, 0, 16, 16), source.Canvas, Rect(0, 0, 8, 8));
    EXPECT_EQ(big.Canvas.getPixel(7, 7), RED);
    EXPECT_EQ(big.Canvas.getPixel(8, 7), BLUE);

    // Onto itself, overlapping.
    Tvn_bitmap self(8, 1);
    // Each pixel gets its own index as colour, so a wrong read order would show up as repeated
    // values.
    for (int x = 0; x < 8; ++x)
        self.Canvas.setPixel(x, 0, static_cast<TColor>(x));
    // A copy shifted right by one within the same row must read each source pixel before it is
    // overwritten. Pixels 1..7 must end up holding 0..6, not a smear of 0.
    self.Canvas.CopyRect(Rect(1, 0, 8, 1), self.Canvas, Rect(0, 0, 7, 1));
    for (int x = 1; x < 8; ++x)
        EXPECT_EQ(self.Canvas.getPixel(x, 0), static_cast<TColor>(x - 1));
}

TEST_F(CanvasTest, PolygonEllipseAndBezier) {
    canvas.Pen = Tvn_pen{BLACK, 1, psSolid};
    canvas.Brush = Tvn_brush{RED, bsSolid};
    // A filled triangle with corners (2,2), (20,2) and (2,20).
    canvas.Polygon({{2, 2}, {20, 2}, {2, 20}});
    EXPECT_EQ(canvas.getPixel(6, 6), RED);
    // (2,10) lies on the left edge, which the pen draws over the fill.
    EXPECT_EQ(canvas.getPixel(2, 10), BLACK);
    EXPECT_EQ(canvas.getPixel(18, 18), WHITE);

    Tvn_bitmap round(20, 20);
    round.Canvas.Pen = Tvn_pen{BLACK, 1, psSolid};
    round.Canvas.Brush = Tvn_brush{BLUE, bsSolid};
    round.Canvas.Ellipse(2, 2, 18, 18);
    EXPECT_EQ(round.Canvas.getPixel(10, 10), BLUE);
    EXPECT_EQ(round.Canvas.getPixel(2, 2), WHITE);
    const TRect ink = inkBounds(round.Canvas, WHITE);
    // The ellipse's ink reaches all four sides of its bounds, 2..17 on each axis, while the corner
    // (2,2) stays background.
    EXPECT_EQ(ink, Rect(2, 2, 18, 18));

    Tvn_bitmap curve(40, 40);
    curve.Canvas.Pen = Tvn_pen{BLACK, 1, psSolid};
    // A cubic Bezier passes through its first and last points. The control points pull it down but
    // not to y 30, so only a range is checked for Bottom.
    curve.Canvas.PolyBezier({{2, 2}, {2, 30}, {30, 30}, {30, 2}});
    EXPECT_EQ(curve.Canvas.getPixel(2, 2), BLACK);
    const TRect curveInk = inkBounds(curve.Canvas, WHITE);
    EXPECT_EQ(curveInk.Left, 2);
    EXPECT_GE(curveInk.Bottom, 20);
    EXPECT_LE(curveInk.Bottom, 31);
    // Too few points draw nothing.
    Tvn_bitmap none(8, 8);
    // Two points are fewer than the four a cubic segment needs, so nothing is drawn.
    none.Canvas.PolyBezier({{0, 0}, {7, 7}});
    EXPECT_EQ(inkBounds(none.Canvas, WHITE), TRect{});
}

// A canvas built over an existing RGB888 image draws into that image through Qt and reads it back
// as TColor. It also serves as a CopyRect source for a 32-bit bitmap.
TEST(CanvasImage, ImagesOfOtherFormatsAreDrawnOnThroughQt) {
    QImage image(8, 8, QImage::Format_RGB888);
    image.fill(Qt::white);
    Tvn_canvas canvas(&image);
    canvas.Brush.Color = RED;
    canvas.FillRect(1, 1, 3, 3);
    // (3,3) stays white because FillRect excludes the right and bottom edge.
    EXPECT_EQ(image.pixelColor(2, 2), QColor(255, 0, 0));
    EXPECT_EQ(image.pixelColor(3, 3), QColor(Qt::white));
    canvas.setPixel(5, 5, BLUE);
    EXPECT_EQ(canvas.getPixel(5, 5), BLUE);
    Tvn_bitmap target(8, 8);
    target.Canvas.CopyRect(Rect(0, 0, 8, 8), canvas, Rect(0, 0, 8, 8));
    EXPECT_EQ(target.Canvas.getPixel(2, 2), RED);
    EXPECT_EQ(target.Canvas.getPixel(5, 5), BLUE);
    EXPECT_EQ(target.Canvas.getPixel(0, 0), WHITE);
}

// Thin lines and outlines are written straight into 32-bit images and pixel by
// pixel through Qt into others: both must give the same pixels, also where the
// line leaves the image.
TEST(CanvasImage, ThinLinesAndOutlinesAreTheSamePixelsInEveryFormat) {
    struct Case {
        int x1, y1, x2, y2;
    };
    // The lines run in every direction, include a zero-length line at (12,15), and start, end or
    // lie wholly outside the 20x14 image.
    const Case lines[] = {
        {2, 3, 17, 3},   {17, 4, 2, 4},    {5, 1, 5, 12},   {6, 12, 6, 1},    {-5, 7, 30, 7}, {8, -4, 8, 40},
        {-9, 2, -1, 2},  {3, 20, 3, 14},   {0, 0, 15, 11},  {15, 11, 0, 0},   {1, 12, 19, 2}, {4, 0, 7, 13},
        {-6, -3, 25, 9}, {12, 15, 12, 15}, {20, -2, 23, 5}, {-3, 14, 30, -1},
    };
    // The rectangles include reversed corners (15,8 to 11,3), a one-pixel rectangle and ones
    // partly outside.
    const Case rectangles[] = {{2, 2, 9, 7}, {-3, 4, 6, 20}, {10, -2, 24, 5}, {4, 4, 5, 5}, {15, 8, 11, 3}};
    for (const bool outline : {false, true}) {
        QImage direct(20, 14, QImage::Format_ARGB32_Premultiplied);
        QImage other(20, 14, QImage::Format_RGB888);
        direct.fill(Qt::white);
        other.fill(Qt::white);
        Tvn_canvas a(&direct);
        Tvn_canvas b(&other);
        // The same drawing goes to both canvases, so any difference comes from the drawing path of
        // the format.
        for (Tvn_canvas* canvas : {&a, &b}) {
            canvas->Pen = Tvn_pen{RED, 1, psSolid};
            canvas->Brush.Style = bsClear;
            if (outline)
                for (const Case& r : rectangles)
                    canvas->Rectangle(r.x1, r.y1, r.x2, r.y2);
            else
                for (const Case& l : lines)
                    canvas->Line(l.x1, l.y1, l.x2, l.y2);
        }
        int inked = 0;
        for (int y = 0; y < direct.height(); ++y)
            for (int x = 0; x < direct.width(); ++x) {
                EXPECT_EQ(a.getPixel(x, y), b.getPixel(x, y))
                    << (outline ? "outline " : "line ") << x << ',' << y;
                inked += a.getPixel(x, y) == RED ? 1 : 0;
            }
        // Guards against both canvases drawing nothing, which would also compare equal.
        EXPECT_GT(inked, 40);
    }
}

// OnChange counts drawing calls: one FillRect gives one call. Neither SetSize nor drawing on a
// zero-width bitmap adds to the count.
TEST(CanvasBitmap, SetSizeKeepsThePictureAndChangeIsSignalled) {
    Tvn_bitmap b(4, 4);
    int changes = 0;
    b.Canvas.OnChange = [&changes] { ++changes; };
    b.Canvas.Brush.Color = RED;
    b.Canvas.FillRect(0, 0, 4, 4);
    EXPECT_EQ(changes, 1);
    // Growing to 8x6 keeps the old red 4x4 area and gives the new area white.
    b.SetSize(8, 6);
    EXPECT_EQ(b.Width(), 8);
    EXPECT_EQ(b.Height(), 6);
    EXPECT_EQ(b.Canvas.getPixel(3, 3), RED);
    EXPECT_EQ(b.Canvas.getPixel(5, 5), WHITE);
    // A zero width leaves nothing to draw on; the FillRect below must neither fail nor signal a
    // change.
    b.SetSize(0, 5);
    EXPECT_EQ(b.Width(), 0);
    b.Canvas.FillRect(0, 0, 4, 4); // nothing to draw on: no crash, no change
    EXPECT_EQ(changes, 1);
}

} // namespace
