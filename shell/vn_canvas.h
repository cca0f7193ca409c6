// A drawing surface with the Windows drawing rules the views are written for:
// rectangles exclude their right and bottom edge, lines exclude their end point,
// text is placed by its top-left corner, colours are 0x00BBGGRR, hatched brushes
// leave the background between their lines untouched.
#pragma once

#include <QFont>
#include <QFontMetrics>
#include <QHash>
#include <QImage>
#include <QStaticText>
#include <QString>

#include <cstdint>
#include <functional>
#include <memory>
#include <mutex>
#include <string>
#include <string_view>
#include <vector>

class QColor;
class QPainter;

// A Windows colour value: red in bits 0-7, green 8-15, blue 16-23.
using TColor = std::uint32_t;

struct TPoint {
    int X = 0;
    int Y = 0;
    friend bool operator==(const TPoint&, const TPoint&) = default;
};

// Left/Top inclusive, Right/Bottom exclusive.
struct TRect {
    int Left = 0;
    int Top = 0;
    int Right = 0;
    int Bottom = 0;
    int width() const { return Right - Left; }
    int height() const { return Bottom - Top; }
    bool contains(int x, int y) const { return x >= Left && x < Right && y >= Top && y < Bottom; }
    friend bool operator==(const TRect&, const TRect&) = default;
};

inline TRect Rect(int left, int top, int right, int bottom) {
    return TRect{left, top, right, bottom};
}
inline TRect Bounds(int left, int top, int width, int height) {
    return TRect{left, top, left + width, top + height};
}

enum TBrushStyle {
    bsSolid,
    bsClear,
    bsHorizontal,
    bsVertical,
    bsFDiagonal,
    bsBDiagonal,
    bsCross,
    bsDiagCross
};
enum TPenStyle { psSolid, psDash, psDot, psDashDot, psDashDotDot, psClear };

// Font style bits.
using TFontStyles = std::uint8_t;
inline constexpr TFontStyles fsBold = 1;
inline constexpr TFontStyles fsItalic = 2;
inline constexpr TFontStyles fsUnderline = 4;
inline constexpr TFontStyles fsStrikeOut = 8;

struct Tvn_pen {
    TColor Color = 0x000000;
    int Width = 1;
    TPenStyle Style = psSolid;
};

struct Tvn_brush {
    TColor Color = 0xFFFFFF;
    TBrushStyle Style = bsSolid;
};

// Size is in points at 96 dots per inch; Height is the negative character height
// in pixels (the two are kept in step, as the LCL does).
class Tvn_font {
public:
    std::string Name = "default";
    TColor Color = 0x000000;
    TFontStyles Style = 0;

    int Size() const { return size_; }
    void setSize(int points);
    int Height() const { return height_; }
    void setHeight(int height);
    // Pixel size of the characters (never below 1).
    int pixelSize() const;

private:
    int size_ = 8;
    int height_ = -11;
};

namespace vn_canvas {

// 0x00BBGGRR <-> Qt colours (the alpha of a TColor is always opaque).
QColor toQColor(TColor color);
TColor fromQColor(const QColor& color);
// The ARGB pixel value a TColor is stored as in a canvas image.
std::uint32_t toPixel(TColor color);
TColor fromPixel(std::uint32_t pixel);

// Font families that the views name, mapped to installed ones: "Fixedsys" and
// "Courier New" to DejaVu Sans Mono, "Arial" and "default" to DejaVu Sans; other
// names pass through. Compared without regard to case.
QString mapFontName(std::string_view name);
// The Qt font for a canvas font (pixel-sized, so independent of the device).
QFont toQFont(const Tvn_font& font);

// Latin-1 bytes <-> QString.
QString fromBytes(std::string_view text);
std::string toBytes(const QString& text);

} // namespace vn_canvas

// Draws into a QImage it does not own (any format; 32-bit ones are drawn on
// directly). Every drawing call ends with OnChange.
class Tvn_canvas {
public:
    Tvn_canvas();
    explicit Tvn_canvas(QImage* image);
    ~Tvn_canvas();
    Tvn_canvas(const Tvn_canvas&) = delete;
    Tvn_canvas& operator=(const Tvn_canvas&) = delete;

    // While one lives, the texts of TextOut are drawn with one painter kept on
    // the image (a view's whole repaint): the other drawing calls work as before
    // in between. The image must not be replaced or copied meanwhile.
    class Painting {
    public:
        explicit Painting(Tvn_canvas& canvas);
        ~Painting();
        Painting(const Painting&) = delete;
        Painting& operator=(const Painting&) = delete;

    private:
        Tvn_canvas& canvas_;
    };

    void setImage(QImage* image);
    QImage* image() const { return image_; }
    int Width() const;
    int Height() const;

    Tvn_pen Pen;
    Tvn_brush Brush;
    Tvn_font Font;
    TPoint PenPos;
    // Called after each drawing operation (the control's surface repaints itself).
    std::function<void()> OnChange;

    // Brush only; (r, b) excluded.
    void FillRect(const TRect& rect);
    void FillRect(int left, int top, int right, int bottom) { FillRect(Rect(left, top, right, bottom)); }
    // One-pixel frame in the brush colour.
    void FrameRect(const TRect& rect);
    // Outline with the pen, inside filled with the brush; (r, b) excluded. With
    // psClear the fill stops one pixel short on the right and bottom, as in GDI.
    void Rectangle(int left, int top, int right, int bottom);
    void Rectangle(const TRect& rect) { Rectangle(rect.Left, rect.Top, rect.Right, rect.Bottom); }
    // Ellipse inscribed in the rectangle (r, b) excluded.
    void Ellipse(int left, int top, int right, int bottom);
    void Ellipse(const TRect& rect) { Ellipse(rect.Left, rect.Top, rect.Right, rect.Bottom); }
    void MoveTo(int x, int y) { PenPos = TPoint{x, y}; }
    // Line from PenPos to (x, y), the end point excluded; PenPos := (x, y).
    void LineTo(int x, int y);
    void Line(int x1, int y1, int x2, int y2);
    // Closed polygon: outline with the pen, filled with the brush (alternate rule).
    void Polygon(const std::vector<TPoint>& points);
    void Polyline(const std::vector<TPoint>& points);
    // Cubic Bezier segments: the first point, then three points per segment.
    void PolyBezier(const std::vector<TPoint>& points);

    // Pixels outside the image read as 0 and are not written.
    TColor getPixel(int x, int y) const;
    void setPixel(int x, int y, TColor color);

    // Text with its top-left corner at (x, y) in Font; the background of the text
    // cell is filled with the brush when the brush is solid. PenPos := (x + width, y).
    void TextOut(int x, int y, std::string_view text);
    void TextOut(int x, int y, const QString& text);
    void TextOut(int x, int y, const char* text) { TextOut(x, y, std::string_view(text)); }
    void TextOut(int x, int y, const std::string& text) { TextOut(x, y, std::string_view(text)); }
    // As TextOut, clipped to rect (the background fills rect when the brush is solid).
    void TextRect(const TRect& rect, int x, int y, std::string_view text);
    int TextWidth(std::string_view text) const;
    int TextWidth(const QString& text) const;
    int TextWidth(const char* text) const { return TextWidth(std::string_view(text)); }
    int TextWidth(const std::string& text) const { return TextWidth(std::string_view(text)); }
    int TextHeight(std::string_view text) const;
    TPoint TextExtent(std::string_view text) const;

    // Copies (and stretches when the sizes differ) source's rectangle src onto dest.
    void CopyRect(const TRect& dest, const Tvn_canvas& source, const TRect& src);
    void Draw(int x, int y, const QImage& image);
    void StretchDraw(const TRect& dest, const QImage& image);

    // Serialises drawing from several places (the LCL canvas lock).
    void Lock() { mutex_.lock(); }
    void Unlock() { mutex_.unlock(); }

private:
    void changed();
    // The Qt font and metrics of Font, rebuilt when Font changes.
    const QFont& qtFont() const;
    const QFontMetrics& metrics() const;
    // A text laid out once in the current font, with its width.
    struct ShapedText {
        QStaticText text;
        int width = 0;
    };
    const ShapedText& shaped(const QString& text) const;
    // The painter of TextOut: the one of a Painting, or else one for the call.
    QPainter& textPainter();
    // Ends the kept painter before anything else paints on the image.
    void endTextPainter();

    QImage* image_ = nullptr;
    std::recursive_mutex mutex_;
    mutable std::string cachedName_;
    mutable int cachedPixels_ = 0;
    mutable TFontStyles cachedStyle_ = 0;
    mutable QFont cachedFont_;
    mutable QFontMetrics cachedMetrics_{QFont()};
    mutable QHash<QString, ShapedText> shapedTexts_;
    std::unique_ptr<QPainter> textPainter_;
    int paintings_ = 0;
};

// An off-screen bitmap with its canvas (the views render into one and copy it onto
// their control in one piece).
class Tvn_bitmap {
public:
    Tvn_bitmap();
    Tvn_bitmap(int width, int height);
    Tvn_bitmap(const Tvn_bitmap&) = delete;
    Tvn_bitmap& operator=(const Tvn_bitmap&) = delete;

    // New size; the old picture stays at the top left, new area white.
    void SetSize(int width, int height);
    int Width() const { return image_.width(); }
    int Height() const { return image_.height(); }
    const QImage& image() const { return image_; }

    Tvn_canvas Canvas;

private:
    QImage image_;
};
