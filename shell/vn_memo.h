// The settings every code memo of the program shares (the song-info memo, the
// configuration editor): "courier New" of 12 pixels, fixed pitch, a line-number
// gutter that follows the number of lines, no border, tab width 2, Latin-1 text.
#pragma once

class QFont;
class QsciScintilla;

namespace vn_memo {

// The memos' font (also for the styles of a lexer).
QFont memoFont();
void applyMemoSettings(QsciScintilla& memo);

} // namespace vn_memo
