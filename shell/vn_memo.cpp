/*
 * Sets up the program's Scintilla code memos with one shared fixed-pitch font, a line-number
 * gutter that resizes itself and Latin-1 text, and keeps plain-text log memos at their end.
 * applyMemoSettings ties the gutter width to the memo's linesChanged signal. followNewestLine
 * shares one at-end flag between two scroll bar handlers: one writes it and the other reads it.
 */
#include "vn_memo.h"

#include "vn_canvas.h"

#include <Qsci/qsciscintilla.h>

#include <QFont>
#include <QFrame>
#include <QPlainTextEdit>
#include <QScrollBar>
#include <QString>

#include <memory>

namespace vn_memo {

QFont memoFont() {
    // Scintilla takes point sizes: 12 pixels at 96 dots per inch.
    QFont font(vn_canvas::mapFontName("courier New"));
    // Points are 1/72 inch, so 12 × 72 / 96 gives 9 points.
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
        // Zeros, one more than the line count has digits: 150 lines give "0000", room for a spare
        // digit.
        const QString widest = QString(QString::number(target->lines()).size() + 1, QLatin1Char('0'));
        target->setMarginWidth(0, widest);
    };
    QObject::connect(&memo, &QsciScintilla::linesChanged, &memo, sizeGutter);
    // Sizes the gutter once now, because linesChanged only fires on later edits.
    sizeGutter();
}

void followNewestLine(QPlainTextEdit& memo) {
    QScrollBar* bar = memo.verticalScrollBar();
    // Heap-held so both lambdas share it after this function returns. The connections use the memo
    // as context, so they end with it.
    auto atEnd = std::make_shared<bool>(bar->value() == bar->maximum());
    QObject::connect(bar, &QScrollBar::valueChanged, &memo,
                     [bar, atEnd](int value) { *atEnd = value == bar->maximum(); });
    QObject::connect(bar, &QScrollBar::rangeChanged, &memo, [bar, atEnd](int, int maximum) {
        if (*atEnd)
            bar->setValue(maximum);
    });
}

void showNewestLine(QPlainTextEdit& memo) {
    QScrollBar* bar = memo.verticalScrollBar();
    bar->setValue(bar->maximum());
}

} // namespace vn_memo
