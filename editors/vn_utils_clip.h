// The clipboard stream of the interactive program: the editors' PATT and SEQU
// texts are built here in memory and published once (clipPublish), and a paste
// fetches the clipboard's text once (clipReadReset) and reads it from memory.
// The clipboard itself sits behind a replaceable hook (the system clipboard by
// default, Latin-1 at the edge), so tests run without a desktop.
#pragma once

#include "vn_cliptext.h"

#include <cstdint>
#include <functional>
#include <optional>
#include <string>
#include <string_view>

namespace vn_utils {

struct Tvn_clipboardHook {
    std::function<std::string()> getText;
    std::function<void(const std::string&)> setText;
};

// Replaces the clipboard; a hook with an empty member restores the system
// clipboard. Returns the hook that was installed.
Tvn_clipboardHook setClipboardHook(Tvn_clipboardHook hook);

// Puts "NONE" on the clipboard: what it holds after the program starts.
void clipStart();

// Writing: clipSetText starts a new text, the writes append to it, clipPublish
// puts it on the clipboard.
void clipSetText(std::string_view text);
void clipWriteByte(std::uint8_t b);
void clipWriteWord(std::uint16_t w);
void clipWriteDWord(std::uint32_t d);
void clipWriteString(std::string_view s);
void clipPublish();

// Reading: clipReadReset fetches the clipboard's text and reads from its start;
// the reads are those of vn_cliptext::Tvn_clipReader (past the end raises
// EClipboardError).
void clipReadReset();
char clipReadChar();
std::uint8_t clipReadByte();
std::uint16_t clipReadWord();
std::int32_t clipReadDWord();
std::string clipReadTag();
char clipReadNewLine();
// The reader over the fetched text, for the codec's block reads.
vn_cliptext::Tvn_clipReader& clipReader();

// A refused paste: one level-20 line naming the reason, which the status bar
// shows too; the caller changes nothing.
void clipRefuse(const std::string& reason);
// The block that follows the tag, cut to what lands; a text that ends early or
// announces a count out of range is refused (clipRefuse) and gives nothing.
std::optional<vn_cliptext::Tvn_pattBlock> clipReadPattBlock(const vn_cliptext::Tvn_landing& landing);
std::optional<vn_cliptext::Tvn_sequBlock> clipReadSequBlock(const vn_cliptext::Tvn_landing& landing);

} // namespace vn_utils
