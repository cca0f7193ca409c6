/*
 * Maps GDI-style drawing onto a QImage. Colours are converted between 0x00BBGGRR and ARGB words.
 * Solid fills, thin solid lines and single pixels on 32-bit images are written straight into the
 * scan lines; other shapes go through a short-lived QPainter. Text uses one kept painter, which
 * lives as long as a Painting does, and every call that opens its own painter first ends it. The
 * Qt font, its metrics and a hash of laid-out texts are cached per font and rebuilt when Font
 * changes. Tvn_bitmap owns a white-initialised premultiplied ARGB image and points its Canvas at
 * it.
 */
#include "vn_canvas.h"

#include <QColor>
#include <QFont>
#include <QFontMetrics>
#include <QPainter>
#include <QPainterPath>
#include <QPen>
#include <QPolygon>
#include <QStaticText>

#include <algorithm>
#include <cmath>
#include <cstdlib>
#include <cstring>

// ---- Tvn_font ---------------------------------------------------------------------

void Tvn_font::setSize(int points) {
    size_ = points;
    // Points to pixels at 96 dpi, rounded and negated: 8 points gives 8 * 96 / 72 = 10.67, which
    // rounds to 11, stored as -11 (the defaults).
    height_ = -static_cast<int>(std::nearbyint(std::abs(points) * 96.0 / 72.0));
}

void Tvn_font::setHeight(int height) {
    height_ = height;
    // The inverse: a height of -11 gives 11 * 72 / 96 = 8.25, so 8 points.
    size_ = static_cast<int>(std::nearbyint(std::abs(height) * 72.0 / 96.0));
}

int Tvn_font::pixelSize() const {
    // Height 0 would give an invalid Qt pixel size, so it is raised to 1.
    return std::max(1, std::abs(height_));
}

// ---- Conversions ------------------------------------------------------------------

namespace vn_canvas {

QColor toQColor(TColor color) {
    // The low byte is red and the third byte is blue: 0x0000FF becomes pure red.
    return QColor(color & 0xFF, (color >> 8) & 0xFF, (color >> 16) & 0xFF);
}

TColor fromQColor(const QColor& color) {
    return static_cast<TColor>(color.red()) | (static_cast<TColor>(color.green()) << 8) |
           (static_cast<TColor>(color.blue()) << 16);
}

std::uint32_t toPixel(TColor color) {
    // Swaps red and blue into ARGB order with full alpha: 0x0000FF becomes 0xFFFF0000.
    return 0xFF000000u | ((color & 0xFFu) << 16) | (color & 0xFF00u) | ((color >> 16) & 0xFFu);
}

TColor fromPixel(std::uint32_t pixel) {
    // The alpha byte is dropped, so any pixel maps back to an opaque TColor.
    return ((pixel >> 16) & 0xFFu) | (pixel & 0xFF00u) | ((pixel & 0xFFu) << 16);
}

QString mapFontName(std::string_view name) {
    // Matching ignores surrounding spaces and case, but an unmatched name is returned untrimmed.
    // An empty name maps to DejaVu Sans.
    const QString lower = fromBytes(name).trimmed().toLower();
    if (lower == "fixedsys" || lower == "courier new" || lower == "courier" || lower == "terminal" ||
        lower == "lucida console")
        return QStringLiteral("DejaVu Sans Mono");
    if (lower.isEmpty() || lower == "default" || lower == "arial" || lower == "ms sans serif" ||
        lower == "tahoma" || lower == "verdana" || lower == "helvetica")
        return QStringLiteral("DejaVu Sans");
    return fromBytes(name);
}

QFont toQFont(const Tvn_font& font) {
    const QString family = mapFontName(font.Name);
    QFont result(family);
    // Pixel-sized, so the result does not depend on the screen's dpi.
    result.setPixelSize(font.pixelSize());
    result.setBold((font.Style & fsBold) != 0);
    result.setItalic((font.Style & fsItalic) != 0);
    result.setUnderline((font.Style & fsUnderline) != 0);
    result.setStrikeOut((font.Style & fsStrikeOut) != 0);
    result.setHintingPreference(QFont::PreferFullHinting);
    // Only the mapped monospace family is marked fixed-pitch; other monospace names pass through
    // unmarked.
    if (family == QLatin1String("DejaVu Sans Mono"))
        result.setFixedPitch(true);
    return result;
}

QString fromBytes(std::string_view text) {
    // Each byte becomes one character, so toBytes gives the same bytes back for any text made
    // here.
    return QString::fromLatin1(text.data(), static_cast<qsizetype>(text.size()));
}

std::string toBytes(const QString& text) {
    const QByteArray bytes = text.toLatin1();
    return std::string(bytes.constData(), static_cast<std::size_t>(bytes.size()));
}

} // namespace vn_canvas

// ---- Tvn_canvas -------------------------------------------------------------------

namespace {

// psSolid and any value not listed draw solid.
Qt::PenStyle qtPenStyle(TPenStyle style) {
    switch (style) {
    case psDash:
        return Qt::DashLine;
    case psDot:
        return Qt::DotLine;
    case psDashDot:
        return Qt::DashDotLine;
    case psDashDotDot:
        return Qt::DashDotDotLine;
    case psClear:
        return Qt::NoPen;
    case psSolid:
        break;
    }
    return Qt::SolidLine;
}

Qt::BrushStyle qtBrushStyle(TBrushStyle style) {
    switch (style) {
    case bsClear:
        return Qt::NoBrush;
    case bsHorizontal:
        return Qt::HorPattern;
    case bsVertical:
        return Qt::VerPattern;
    case bsFDiagonal:
        return Qt::FDiagPattern;
    case bsBDiagonal:
        return Qt::BDiagPattern;
    case bsCross:
        return Qt::CrossPattern;
    case bsDiagCross:
        return Qt::DiagCrossPattern;
    case bsSolid:
        break;
    }
    return Qt::SolidPattern;
}

// A clear pen yields NoPen regardless of width or colour.
QPen qtPen(const Tvn_pen& pen) {
    if (pen.Style == psClear)
        return QPen(Qt::NoPen);
    QPen result(vn_canvas::toQColor(pen.Color));
    result.setStyle(qtPenStyle(pen.Style));
    if (pen.Width > 1) {
        // Wide GDI pens have round ends and joins.
        result.setWidth(pen.Width);
        result.setCapStyle(Qt::RoundCap);
        result.setJoinStyle(Qt::RoundJoin);
    } else {
        // Width 0 is Qt's cosmetic pen, always one pixel wide.
        result.setWidth(0);
    }
    return result;
}

QBrush qtBrush(const Tvn_brush& brush) {
    if (brush.Style == bsClear)
        return QBrush(Qt::NoBrush);
    return QBrush(vn_canvas::toQColor(brush.Color), qtBrushStyle(brush.Style));
}

// Images whose pixels can be written as 0xAARRGGBB words.
bool isDirect(const QImage& image) {
    // Only these formats store one 32-bit ARGB word per pixel, which the direct writes rely on.
    const QImage::Format f = image.format();
    return f == QImage::Format_RGB32 || f == QImage::Format_ARGB32 ||
           f == QImage::Format_ARGB32_Premultiplied;
}

// Only these pens go through thinLine; every other pen is drawn by a QPainter.
bool isThinSolid(const Tvn_pen& pen) {
    return pen.Style == psSolid && pen.Width <= 1;
}

QRect clipped(const QImage& image, const TRect& rect) {
    // Right and Bottom are exclusive: (-5, 2, 10, 4) on an 8-wide image becomes QRect(0, 2, 8, 2).
    // Nothing left gives an empty QRect.
    const int left = std::max(rect.Left, 0);
    const int top = std::max(rect.Top, 0);
    const int right = std::min(rect.Right, image.width());
    const int bottom = std::min(rect.Bottom, image.height());
    if (right <= left || bottom <= top)
        return QRect();
    return QRect(left, top, right - left, bottom - top);
}

// Bresenham from (x0, y0) up to, not including, (x1, y1).
template <typename Plot>
void walkLine(int x0, int y0, int x1, int y1, Plot plot) {
    // Integer error term over both axes. (0,0) to (3,1) plots (0,0), (1,0), (2,1) and stops at
    // (3,1) without plotting it. Equal points plot nothing.
    const int dx = std::abs(x1 - x0);
    const int dy = -std::abs(y1 - y0);
    const int sx = x0 < x1 ? 1 : -1;
    const int sy = y0 < y1 ? 1 : -1;
    int error = dx + dy;
    while (x0 != x1 || y0 != y1) {
        plot(x0, y0);
        const int twice = 2 * error;
        if (twice >= dy) {
            error += dy;
            x0 += sx;
        }
        if (twice <= dx) {
            error += dx;
            y0 += sy;
        }
    }
}

// A one-pixel line in one colour, its end point excluded; pixels outside the
// image are skipped. On direct images straight lines are written as clipped runs
// (the same pixels as the walk).
void thinLine(QImage& image, int x0, int y0, int x1, int y1, TColor color) {
    const int width = image.width();
    const int height = image.height();
    if (!isDirect(image)) {
        const QColor colour = vn_canvas::toQColor(color);
        walkLine(x0, y0, x1, y1, [&](int x, int y) {
            if (x >= 0 && y >= 0 && x < width && y < height)
                image.setPixelColor(x, y, colour);
        });
        return;
    }
    const std::uint32_t pixel = vn_canvas::toPixel(color);
    uchar* bits = image.bits();
    const qsizetype stride = image.bytesPerLine();
    // Slanted lines are plotted point by point, each pixel bounds-checked.
    if (x0 != x1 && y0 != y1) {
        walkLine(x0, y0, x1, y1, [&](int x, int y) {
            if (x >= 0 && y >= 0 && x < width && y < height)
                reinterpret_cast<std::uint32_t*>(bits + y * stride)[x] = pixel;
        });
        return;
    }
    // The run holds the start point and stops one short of the end point.
    const bool across = y0 == y1;
    const int from = across ? x0 : y0;
    const int to = across ? x1 : y1;
    const int fixed = across ? y0 : x0;
    // A zero-length line, or a row or column outside the image, draws nothing.
    if (from == to || fixed < 0 || fixed >= (across ? height : width))
        return;
    // Forward runs cover from..to-1 and backward runs to+1..from, so the start is kept and the end
    // left out: x0 = 5, x1 = 2 fills 3..5. Both ends are then clamped to the image.
    const int first = std::max(from < to ? from : to + 1, 0);
    const int last = std::min(from < to ? to - 1 : from, (across ? width : height) - 1);
    if (across) {
        auto* line = reinterpret_cast<std::uint32_t*>(bits + fixed * stride);
        if (first <= last)
            std::fill(line + first, line + last + 1, pixel);
        return;
    }
    for (int y = first; y <= last; ++y)
        reinterpret_cast<std::uint32_t*>(bits + y * stride)[fixed] = pixel;
}

TRect normalised(int left, int top, int right, int bottom) {
    // Swaps corners so Left <= Right and Top <= Bottom, letting reversed rectangles draw like
    // normal ones.
    return TRect{std::min(left, right), std::min(top, bottom), std::max(left, right), std::max(top, bottom)};
}

// Draws a laid-out text with its top-left corner at topLeft; a kept painter
// often has the font and colour already.
void drawShaped(QPainter& painter, const QFont& font, TColor colour, QPoint topLeft,
                const QStaticText& text) {
    // Setting the font or pen again on a kept painter would be redundant work, so each is set only
    // when it differs.
    if (painter.font() != font)
        painter.setFont(font);
    const QColor pen = vn_canvas::toQColor(colour);
    if (painter.pen().style() != Qt::SolidLine || painter.pen().color() != pen)
        painter.setPen(pen);
    painter.drawStaticText(topLeft, text);
}

} // namespace

Tvn_canvas::Tvn_canvas() = default;

Tvn_canvas::Tvn_canvas(QImage* image) : image_(image) {}

Tvn_canvas::~Tvn_canvas() {
    // Ends a kept text painter so it is not left active on the image.
    endTextPainter();
}

void Tvn_canvas::setImage(QImage* image) {
    // The kept painter was begun on the old image and must end before the pointer changes.
    endTextPainter();
    image_ = image;
}

Tvn_canvas::Painting::Painting(Tvn_canvas& canvas) : canvas_(canvas) {
    // Paintings may nest; the kept painter ends only when the last one goes.
    ++canvas_.paintings_;
}

Tvn_canvas::Painting::~Painting() {
    if (--canvas_.paintings_ == 0)
        canvas_.endTextPainter();
}

const QFont& Tvn_canvas::qtFont() const {
    // cachedPixels_ is 0 only before the first build, since pixelSize() is never below 1. Any
    // change to name, size or style rebuilds font and metrics.
    if (cachedPixels_ == 0 || cachedName_ != Font.Name || cachedPixels_ != Font.pixelSize() ||
        cachedStyle_ != Font.Style) {
        cachedName_ = Font.Name;
        cachedPixels_ = Font.pixelSize();
        cachedStyle_ = Font.Style;
        cachedFont_ = vn_canvas::toQFont(Font);
        cachedMetrics_ = QFontMetrics(cachedFont_);
        // Layouts made with the old font no longer fit the new one.
        shapedTexts_.clear();
    }
    return cachedFont_;
}

const Tvn_canvas::ShapedText& Tvn_canvas::shaped(const QString& text) const {
    const QFont& font = qtFont();
    if (auto found = shapedTexts_.constFind(text); found != shapedTexts_.constEnd())
        return *found;
    // Views draw few different texts (cell values, numbers, names); a view that
    // draws ever new ones starts the cache afresh now and then.
    if (shapedTexts_.size() >= 4096)
        shapedTexts_.clear();
    ShapedText entry;
    entry.text.setTextFormat(Qt::PlainText);
    entry.text.setPerformanceHint(QStaticText::AggressiveCaching);
    entry.text.setText(text);
    // Laid out once against the identity transform and font, so later draws reuse the layout.
    entry.text.prepare(QTransform(), font);
    // Measured with the cached metrics; this width sets PenPos and the text's background cell.
    entry.width = cachedMetrics_.horizontalAdvance(text);
    // The reference points into the hash, so it belongs to the cache and is used at once by the
    // callers.
    return *shapedTexts_.insert(text, std::move(entry));
}

QPainter& Tvn_canvas::textPainter() {
    // Created once and begun on the current image only when not already active; it stays active
    // until endTextPainter().
    if (!textPainter_)
        textPainter_ = std::make_unique<QPainter>();
    if (!textPainter_->isActive())
        textPainter_->begin(image_);
    return *textPainter_;
}

void Tvn_canvas::endTextPainter() {
    if (textPainter_ && textPainter_->isActive())
        textPainter_->end();
}

const QFontMetrics& Tvn_canvas::metrics() const {
    // Called for its side effect: it rebuilds the metrics when Font changed.
    qtFont();
    return cachedMetrics_;
}

int Tvn_canvas::Width() const {
    return image_ ? image_->width() : 0;
}
int Tvn_canvas::Height() const {
    return image_ ? image_->height() : 0;
}

void Tvn_canvas::changed() {
    if (OnChange)
        OnChange();
}

void Tvn_canvas::FillRect(const TRect& rect) {
    // A clear brush draws nothing and does not call OnChange.
    if (!image_ || image_->isNull() || Brush.Style == bsClear)
        return;
    const QRect area = clipped(*image_, rect);
    if (area.isEmpty())
        return;
    // QRect's bottom() is inclusive (top + height - 1), so the loop covers exactly the clipped
    // rows.
    if (Brush.Style == bsSolid && isDirect(*image_)) {
        const std::uint32_t pixel = vn_canvas::toPixel(Brush.Color);
        for (int y = area.top(); y <= area.bottom(); ++y) {
            auto* line = reinterpret_cast<std::uint32_t*>(image_->scanLine(y));
            std::fill(line + area.left(), line + area.left() + area.width(), pixel);
        }
    } else {
        // Hatched brushes and non-32-bit images go through a painter, after the kept text painter
        // is ended.
        endTextPainter();
        QPainter painter(image_);
        painter.fillRect(area, qtBrush(Brush));
    }
    changed();
}

void Tvn_canvas::FrameRect(const TRect& rect) {
    // Four one-pixel strips filled with the brush: (0,0,4,3) gives rows 0 and 2 and columns 0 and
    // 3. A clear brush draws no frame.
    const TRect r = normalised(rect.Left, rect.Top, rect.Right, rect.Bottom);
    if (r.width() <= 0 || r.height() <= 0)
        return;
    FillRect(Rect(r.Left, r.Top, r.Right, r.Top + 1));
    FillRect(Rect(r.Left, r.Bottom - 1, r.Right, r.Bottom));
    FillRect(Rect(r.Left, r.Top, r.Left + 1, r.Bottom));
    FillRect(Rect(r.Right - 1, r.Top, r.Right, r.Bottom));
}

void Tvn_canvas::Rectangle(int left, int top, int right, int bottom) {
    if (!image_ || image_->isNull())
        return;
    const TRect r = normalised(left, top, right, bottom);
    if (r.width() <= 0 || r.height() <= 0)
        return;
    if (Pen.Style == psClear) {
        // With no outline, the fill covers Left..Right-2 and Top..Bottom-2, one pixel short on
        // both sides.
        FillRect(Rect(r.Left, r.Top, r.Right - 1, r.Bottom - 1));
        return;
    }
    // The inside is filled one pixel in from every edge, and the outline is drawn on the edge
    // pixels themselves.
    FillRect(Rect(r.Left + 1, r.Top + 1, r.Right - 1, r.Bottom - 1));
    if (isThinSolid(Pen)) {
        // Each thinLine leaves out its end point, so the top row covers Left..Right-1 and the left
        // column Top..Bottom-1.
        thinLine(*image_, r.Left, r.Top, r.Right, r.Top, Pen.Color);
        thinLine(*image_, r.Left, r.Bottom - 1, r.Right, r.Bottom - 1, Pen.Color);
        thinLine(*image_, r.Left, r.Top, r.Left, r.Bottom, Pen.Color);
        thinLine(*image_, r.Right - 1, r.Top, r.Right - 1, r.Bottom, Pen.Color);
    } else {
        endTextPainter();
        QPainter painter(image_);
        QPen pen = qtPen(Pen);
        // Mitred joins give square corners to wide outlines.
        pen.setJoinStyle(Qt::MiterJoin);
        painter.setPen(pen);
        painter.setBrush(Qt::NoBrush);
        // Shrunk by one so the outline's right and bottom lines run through Right-1 and Bottom-1.
        painter.drawRect(QRect(r.Left, r.Top, r.width() - 1, r.height() - 1));
    }
    changed();
}

void Tvn_canvas::Ellipse(int left, int top, int right, int bottom) {
    if (!image_ || image_->isNull())
        return;
    const TRect r = normalised(left, top, right, bottom);
    if (r.width() <= 0 || r.height() <= 0)
        return;
    endTextPainter();
    QPainter painter(image_);
    painter.setPen(qtPen(Pen));
    painter.setBrush(qtBrush(Brush));
    // The box is shrunk by one, as in Rectangle, so the ellipse stays inside the exclusive edges.
    painter.drawEllipse(QRect(r.Left, r.Top, r.width() - 1, r.height() - 1));
    changed();
}

void Tvn_canvas::LineTo(int x, int y) {
    const TPoint from = PenPos;
    // PenPos moves even when nothing is drawn (no image or a clear pen).
    PenPos = TPoint{x, y};
    if (!image_ || image_->isNull() || Pen.Style == psClear)
        return;
    if (isThinSolid(Pen)) {
        thinLine(*image_, from.X, from.Y, x, y, Pen.Color);
    } else {
        endTextPainter();
        QPainter painter(image_);
        painter.setPen(qtPen(Pen));
        painter.drawLine(from.X, from.Y, x, y);
    }
    changed();
}

void Tvn_canvas::Line(int x1, int y1, int x2, int y2) {
    MoveTo(x1, y1);
    LineTo(x2, y2);
}

void Tvn_canvas::Polygon(const std::vector<TPoint>& points) {
    if (!image_ || image_->isNull() || points.size() < 2)
        return;
    QPolygon polygon;
    for (const TPoint& p : points)
        polygon << QPoint(p.X, p.Y);
    endTextPainter();
    QPainter painter(image_);
    painter.setPen(qtPen(Pen));
    painter.setBrush(qtBrush(Brush));
    // Odd-even filling is the alternate rule named in the header.
    painter.drawPolygon(polygon, Qt::OddEvenFill);
    changed();
}

void Tvn_canvas::Polyline(const std::vector<TPoint>& points) {
    if (points.empty())
        return;
    if (isThinSolid(Pen)) {
        // Chained LineTo calls: each segment leaves out its own end, but the next segment starts
        // there, so only the last point is left unplotted and PenPos ends on it.
        MoveTo(points.front().X, points.front().Y);
        for (std::size_t i = 1; i < points.size(); ++i)
            LineTo(points[i].X, points[i].Y);
        return;
    }
    // This path never moves PenPos.
    if (!image_ || image_->isNull() || Pen.Style == psClear)
        return;
    QPolygon polygon;
    for (const TPoint& p : points)
        polygon << QPoint(p.X, p.Y);
    endTextPainter();
    QPainter painter(image_);
    painter.setPen(qtPen(Pen));
    painter.drawPolyline(polygon);
    changed();
}

void Tvn_canvas::PolyBezier(const std::vector<TPoint>& points) {
    if (!image_ || image_->isNull() || points.size() < 4 || Pen.Style == psClear)
        return;
    QPainterPath path(QPointF(points[0].X, points[0].Y));
    // Only full triples make segments: with 6 points one curve uses 1, 2 and 3, and points 4 and 5
    // are ignored.
    for (std::size_t i = 1; i + 2 < points.size(); i += 3)
        path.cubicTo(QPointF(points[i].X, points[i].Y), QPointF(points[i + 1].X, points[i + 1].Y),
                     QPointF(points[i + 2].X, points[i + 2].Y));
    endTextPainter();
    QPainter painter(image_);
    painter.setPen(qtPen(Pen));
    painter.setBrush(Qt::NoBrush);
    painter.drawPath(path);
    changed();
}

TColor Tvn_canvas::getPixel(int x, int y) const {
    // Outside the image, or with no image, the result is 0 (black).
    if (!image_ || x < 0 || y < 0 || x >= image_->width() || y >= image_->height())
        return 0;
    // QImage::pixel returns ARGB, which fromPixel converts whatever the format.
    if (!isDirect(*image_))
        return vn_canvas::fromPixel(image_->pixel(x, y));
    return vn_canvas::fromPixel(reinterpret_cast<const std::uint32_t*>(image_->constScanLine(y))[x]);
}

void Tvn_canvas::setPixel(int x, int y, TColor color) {
    if (!image_ || x < 0 || y < 0 || x >= image_->width() || y >= image_->height())
        return;
    if (!isDirect(*image_))
        image_->setPixelColor(x, y, vn_canvas::toQColor(color));
    else
        reinterpret_cast<std::uint32_t*>(image_->scanLine(y))[x] = vn_canvas::toPixel(color);
}

void Tvn_canvas::TextOut(int x, int y, std::string_view text) {
    // Bytes are taken as Latin-1, one character each.
    TextOut(x, y, vn_canvas::fromBytes(text));
}

void Tvn_canvas::TextOut(int x, int y, const QString& text) {
    const ShapedText& shape = shaped(text);
    // PenPos advances by the measured width even when there is no image.
    PenPos = TPoint{x + shape.width, y};
    if (!image_ || image_->isNull())
        return;
    if (Brush.Style == bsSolid)
        FillRect(Bounds(x, y, shape.width, metrics().height()));
    drawShaped(textPainter(), qtFont(), Font.Color, QPoint(x, y), shape.text);
    // Without a Painting, the painter is ended after each text so the image is free for other
    // painters.
    if (paintings_ == 0)
        endTextPainter();
    changed();
}

void Tvn_canvas::TextRect(const TRect& rect, int x, int y, std::string_view text) {
    if (!image_ || image_->isNull())
        return;
    const TRect r = normalised(rect.Left, rect.Top, rect.Right, rect.Bottom);
    if (r.width() <= 0 || r.height() <= 0)
        return;
    if (Brush.Style == bsSolid)
        FillRect(r);
    const ShapedText& shape = shaped(vn_canvas::fromBytes(text));
    QPainter& painter = textPainter();
    // Clipping uses the normalised rect; the text origin (x, y) need not lie inside it.
    painter.setClipRect(QRect(r.Left, r.Top, r.width(), r.height()));
    drawShaped(painter, qtFont(), Font.Color, QPoint(x, y), shape.text);
    // Clipping is switched off so a kept painter does not clip later texts.
    painter.setClipping(false);
    if (paintings_ == 0)
        endTextPainter();
    changed();
}

int Tvn_canvas::TextWidth(std::string_view text) const {
    return TextWidth(vn_canvas::fromBytes(text));
}

int Tvn_canvas::TextWidth(const QString& text) const {
    return shaped(text).width;
}

int Tvn_canvas::TextHeight(std::string_view /*text*/) const {
    // The height is the font's, whatever the text.
    return metrics().height();
}

TPoint Tvn_canvas::TextExtent(std::string_view text) const {
    return TPoint{TextWidth(text), TextHeight(text)};
}

void Tvn_canvas::CopyRect(const TRect& dest, const Tvn_canvas& source, const TRect& src) {
    if (!image_ || image_->isNull() || !source.image_ || source.image_->isNull() || dest.width() <= 0 ||
        dest.height() <= 0 || src.width() <= 0 || src.height() <= 0)
        return;
    const bool sameSize = dest.width() == src.width() && dest.height() == src.height();
    // A painter is used when the sizes differ, the target is not 32-bit, or the formats differ.
    if (!sameSize || !isDirect(*image_) || source.image_->format() != image_->format()) {
        // Through a copy of the source part in this image's format (stretched when the
        // sizes differ); parts outside the source read as transparent black.
        QImage part = source.image_->copy(QRect(src.Left, src.Top, src.width(), src.height()));
        if (part.format() != image_->format())
            part = part.convertToFormat(image_->format());
        endTextPainter();
        QPainter painter(image_);
        // Source mode replaces the pixels, alpha included, instead of blending.
        painter.setCompositionMode(QPainter::CompositionMode_Source);
        painter.drawImage(QRect(dest.Left, dest.Top, dest.width(), dest.height()), part);
        // Ends the painter before OnChange runs.
        painter.end();
        changed();
        return;
    }
    // Same size and format: a pixel copy, clipped to both images.
    const QImage& from = *source.image_;
    int sx = src.Left, sy = src.Top, dx = dest.Left, dy = dest.Top;
    int w = src.width(), h = src.height();
    const auto clip = [](int& s, int& d, int& n, int sourceSize, int destSize) {
        // Both starts move past any negative coordinate, then the count is capped by what remains
        // in each image. With s = -2, d = 3, n = 10, source size 6 and destination size 20: skip
        // 2, giving s = 0, d = 5 and n = min(8, 6, 15) = 6.
        const int skip = std::max({0, -s, -d});
        s += skip;
        d += skip;
        n -= skip;
        n = std::min({n, sourceSize - s, destSize - d});
    };
    clip(sx, dx, w, from.width(), image_->width());
    clip(sy, dy, h, from.height(), image_->height());
    if (w <= 0 || h <= 0)
        return;
    const bool same = &from == image_;
    // When copying within one image, the part is copied out first so overlapping rows are not
    // overwritten before they are read.
    const QImage copy = same ? from.copy(sx, sy, w, h) : QImage();
    for (int row = 0; row < h; ++row) {
        const auto* in = same ? reinterpret_cast<const std::uint32_t*>(copy.constScanLine(row))
                              : reinterpret_cast<const std::uint32_t*>(from.constScanLine(sy + row)) + sx;
        auto* out = reinterpret_cast<std::uint32_t*>(image_->scanLine(dy + row)) + dx;
        std::memmove(out, in, static_cast<std::size_t>(w) * sizeof(std::uint32_t));
    }
    changed();
}

void Tvn_canvas::Draw(int x, int y, const QImage& image) {
    if (!image_ || image_->isNull() || image.isNull())
        return;
    endTextPainter();
    QPainter painter(image_);
    // Drawn at its natural size with the painter's default blending.
    painter.drawImage(x, y, image);
    changed();
}

void Tvn_canvas::StretchDraw(const TRect& dest, const QImage& image) {
    if (!image_ || image_->isNull() || image.isNull())
        return;
    endTextPainter();
    QPainter painter(image_);
    // Scaled to fill dest.
    painter.drawImage(QRect(dest.Left, dest.Top, dest.width(), dest.height()), image);
    changed();
}

// ---- Tvn_bitmap -------------------------------------------------------------------

Tvn_bitmap::Tvn_bitmap() {
    // The canvas draws into the bitmap's own image_, whose address stays the same for the bitmap's
    // lifetime.
    Canvas.setImage(&image_);
}

Tvn_bitmap::Tvn_bitmap(int width, int height) : Tvn_bitmap() {
    SetSize(width, height);
}

void Tvn_bitmap::SetSize(int width, int height) {
    // Negative sizes count as 0.
    width = std::max(width, 0);
    height = std::max(height, 0);
    // The same size keeps the picture and does nothing.
    if (width == image_.width() && height == image_.height())
        return;
    if (width == 0 || height == 0) {
        // A zero width or height leaves a null image, which every canvas call skips.
        image_ = QImage();
        return;
    }
    QImage next(width, height, QImage::Format_ARGB32_Premultiplied);
    // New area is white, in the canvas's pixel encoding.
    next.fill(vn_canvas::toPixel(0xFFFFFF));
    if (!image_.isNull()) {
        QPainter painter(&next);
        // Source mode copies the old pixels exactly to the top left; a smaller new size crops
        // them.
        painter.setCompositionMode(QPainter::CompositionMode_Source);
        painter.drawImage(0, 0, image_);
    }
    // Assigned in place, so the canvas's pointer to image_ stays valid.
    image_ = std::move(next);
}
