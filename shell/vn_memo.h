// The settings every code memo of the program shares (the song-info memo, the
// configuration editor): "courier New" of 12 pixels, fixed pitch, a line-number
// gutter that follows the number of lines, no border, tab width 2, Latin-1 text.
// And the following of a log memo (the console), which shows its newest line.
#pragma once

class QFont;
class QPlainTextEdit;
class QsciScintilla;

namespace vn_memo {

// The memos' font (also for the styles of a lexer).
QFont memoFont();
void applyMemoSettings(QsciScintilla& memo);

// Makes a log memo keep its newest line whole in view while it stands at its end:
// a change of its scroll range (the horizontal scroll bar that a wide line brings
// once the line is laid out, a new size) moves it to the new end.
void followNewestLine(QPlainTextEdit& memo);
// Moves the memo to its end: the newest line shows whole.
void showNewestLine(QPlainTextEdit& memo);

} // namespace vn_memo
