/*
 * Keeps one in-memory writer and one reader as function-local statics behind free functions, and
 * sends every clipboard access through a replaceable hook whose default is the Qt system clipboard
 * in Latin-1. A copy calls clipSetText, the writes, then clipPublish; a paste calls clipReadReset,
 * reads the tag, then clipReadPattBlock or clipReadSequBlock, which continue from the shared
 * reader's position.
 */
#include "vn_utils_clip.h"

#include "vn_utils.h"

#include <QClipboard>
#include <QCoreApplication>
#include <QGuiApplication>
#include <QMetaObject>
#include <QString>

#include <utility>

namespace vn_utils {

namespace {

std::string systemText() {
    QClipboard* clipboard = QGuiApplication::clipboard();
    // Without a clipboard instance the text reads as empty; toLatin1 replaces characters outside
    // Latin-1.
    return clipboard ? clipboard->text().toLatin1().toStdString() : std::string();
}

void setSystemText(const std::string& text) {
    if (QClipboard* clipboard = QGuiApplication::clipboard())
        clipboard->setText(QString::fromLatin1(text.data(), static_cast<qsizetype>(text.size())));
}

Tvn_clipboardHook& hook() {
    // Built on first use with the system clipboard; setClipboardHook swaps its content in place.
    static Tvn_clipboardHook installed{systemText, setSystemText};
    return installed;
}

vn_cliptext::Tvn_clipWriter& writer() {
    static vn_cliptext::Tvn_clipWriter instance;
    return instance;
}

vn_cliptext::Tvn_clipReader& reader() {
    static vn_cliptext::Tvn_clipReader instance;
    return instance;
}

// The clipboard holds "NONE" once the application's event loop runs.
void putNoneAtStart() {
    // The startup macro runs this once the application object exists; the queued call postpones
    // clipStart until the event loop dispatches it.
    QMetaObject::invokeMethod(
        QCoreApplication::instance(), [] { clipStart(); }, Qt::QueuedConnection);
}
Q_COREAPP_STARTUP_FUNCTION(putNoneAtStart)

} // namespace

Tvn_clipboardHook setClipboardHook(Tvn_clipboardHook replacement) {
    if (!replacement.getText || !replacement.setText)
        replacement = {systemText, setSystemText};
    // std::exchange installs the replacement and returns the previous hook, so a test can put it
    // back.
    return std::exchange(hook(), std::move(replacement));
}

void clipStart() {
    hook().setText("NONE");
}

void clipSetText(std::string_view text) {
    writer().setText(text);
}

void clipWriteByte(std::uint8_t b) {
    writer().writeByte(b);
}

void clipWriteWord(std::uint16_t w) {
    writer().writeWord(w);
}

void clipWriteDWord(std::uint32_t d) {
    writer().writeDWord(d);
}

void clipWriteString(std::string_view s) {
    writer().writeString(s);
}

void clipPublish() {
    hook().setText(writer().text());
}

void clipReadReset() {
    // Replacing the reader fetches a fresh snapshot and rewinds to its start; later reads never
    // touch the clipboard until the next reset.
    reader() = vn_cliptext::Tvn_clipReader(hook().getText());
}

char clipReadChar() {
    return reader().readChar();
}

std::uint8_t clipReadByte() {
    return reader().readByte();
}

std::uint16_t clipReadWord() {
    return reader().readWord();
}

std::int32_t clipReadDWord() {
    return reader().readDWord();
}

std::string clipReadTag() {
    return reader().readTag();
}

char clipReadNewLine() {
    return reader().readNewLine();
}

vn_cliptext::Tvn_clipReader& clipReader() {
    return reader();
}

void clipRefuse(const std::string& reason) {
    put(20, reason);
}

namespace {

template <typename Block>
std::optional<Block> readBlock(Block (*read)(vn_cliptext::Tvn_clipReader&, const vn_cliptext::Tvn_landing&),
                               const vn_cliptext::Tvn_landing& landing) {
    try {
        return read(reader(), landing);
    } catch (const EClipboardError& error) {
        clipRefuse(error.what());
    } catch (const ERangeError&) {
        clipRefuse("Clipboard data announces a block size out of range.");
    }
    return std::nullopt;
}

} // namespace

std::optional<vn_cliptext::Tvn_pattBlock> clipReadPattBlock(const vn_cliptext::Tvn_landing& landing) {
    return readBlock(&vn_cliptext::readPattBody, landing);
}

std::optional<vn_cliptext::Tvn_sequBlock> clipReadSequBlock(const vn_cliptext::Tvn_landing& landing) {
    return readBlock(&vn_cliptext::readSequBody, landing);
}

} // namespace vn_utils
