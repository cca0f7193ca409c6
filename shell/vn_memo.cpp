#include "vn_memo.h"

#include "vn_canvas.h"

#include <Qsci/qsciscintilla.h>

#include <QFont>
#include <QFrame>
#include <QString>

namespace vn_memo {

QFont memoFont() {
    // Scintilla takes point sizes: 12 pixels at 96 dots per inch.
    QFont font(vn_canvas::mapFontName("courier New"));
    font.setPointSizeF(12 * 72.0 / 96.0);
    font.setFixedPitch(true);
    font.setStyleHint(QFont::Monospace);
    return font;
}

void applyMemoSettings(QsciScintilla& memo) {
    const QFont font = memoFont();
    memo.setFont(font);
    memo.setMarginsFont(font);
    memo.setMarginType(0, QsciScintilla::NumberMargin);
    memo.setMarginLineNumbers(0, true);
    memo.setFrameStyle(QFrame::NoFrame);
    memo.setTabWidth(2);
    memo.setUtf8(false);
    // The gutter follows the number of lines.
    QsciScintilla* target = &memo;
    auto sizeGutter = [target] {
        const QString widest = QString(QString::number(target->lines()).size() + 1, QLatin1Char('0'));
        target->setMarginWidth(0, widest);
    };
    QObject::connect(&memo, &QsciScintilla::linesChanged, &memo, sizeGutter);
    sizeGutter();
}

} // namespace vn_memo
