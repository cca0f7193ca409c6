/*
 * Lets the user edit the configuration file in a window and save it. configFileName names the
 * file; editorText supplies the starting text; openConfigEditor builds a frame holding an
 * XML-lexed QsciScintilla memo and a button. Both the button and the CloseQuestion filter end in
 * configApplyClick, which checks well-formedness, writes the bytes, clears the memo's modified
 * flag and has the main form reload the configuration. The memo's modified flag is the shared
 * state: it decides whether closing asks a question. QPointers let a click or a close arrive after
 * the main form or the memo is gone.
 */
#include "vantle_gui_configeditor.h"

#include "vantle_form.h"
#include "vantle_gui_config.h"
#include "vn_canvas.h"
#include "vn_errors.h"
#include "vn_guard.h"
#include "vn_gui_button.h"
#include "vn_gui_form.h"
#include "vn_lcl.h"
#include "vn_memo.h"
#include "vn_messagebox.h"
#include "vn_path.h"
#include "vn_savefile.h"
#include "vn_utils.h"
#include "vn_xml.h"

#include <Qsci/qscilexerxml.h>
#include <Qsci/qsciscintilla.h>

#include <QEvent>
#include <QFile>
#include <QPointer>
#include <QXmlStreamReader>

namespace vantle_gui_configeditor {

std::string configFileName() {
    return vn_path::programFolder() + vantle_gui_config::CONFIG_FILENAME;
}

std::optional<std::string> wellFormedError(const QString& text) {
    QXmlStreamReader reader(text);
    while (!reader.atEnd())
        reader.readNext();
    if (!reader.hasError())
        return std::nullopt;
    QString message = reader.errorString();
    while (message.endsWith(QLatin1Char('.')))
        message.chop(1);
    return vn_canvas::toBytes(message) + " in line " + std::to_string(reader.lineNumber()) + ", column " +
           std::to_string(reader.columnNumber());
}

std::string editorText(const std::string& fileName) {
    Tvn_xml xml;
    // The stored bytes are checked on their own, apart from this load; only a well-formed file is
    // returned as the loaded document's getData("") text rather than as stored.
    xml.loadFromFile(fileName);
    QFile file(QFile::decodeName(vn_path::resolve(fileName).c_str()));
    if (!file.open(QIODevice::ReadOnly))
        throw EInOutError(5, "Cannot read the configuration file [" + fileName + "]");
    const QByteArray bytes = file.readAll();
    const std::string stored(bytes.constData(), static_cast<std::size_t>(bytes.size()));
    // The bytes are converted the same way the memo's text will be, so the check sees what the
    // user is shown.
    if (const std::optional<std::string> error = wellFormedError(vn_canvas::fromBytes(stored))) {
        vn_utils::put(66, "Config editor: [" + fileName + "] is not well-formed XML (" + *error +
                              "); it is shown as it is stored");
        return stored;
    }
    return xml.getData("");
}

namespace {

// Asks before an editor with unsaved edits closes: Yes saves and applies (and
// stays open when the text is not saved after all), No drops the edits,
// Cancel keeps the editor.
class CloseQuestion : public QObject {
public:
    CloseQuestion(QWidget* frame, Tvantle_form& form, QsciScintilla& memo)
        : QObject(frame), form_(&form), memo_(&memo) {}

protected:
    // Only a Close event on a modified memo is handled; when the memo is already destroyed the
    // QPointer is null and the event passes on unchanged.
    bool eventFilter(QObject* watched, QEvent* event) override {
        if (event->type() != QEvent::Close || !memo_ || !memo_->isModified())
            return QObject::eventFilter(watched, event);
        bool close = false;
        // If saving raises inside the guard, close stays false and the window stays open.
        vn_gui::guarded([&] { close = mayClose(); });
        if (!close)
            event->ignore();
        return !close;
    }

private:
    bool mayClose() {
        switch (vn_messagebox::show("Save changes to " + vantle_gui_config::CONFIG_FILENAME + "?",
                                    GUI_VERSION,
                                    vn_messagebox::MB_YESNOCANCEL | vn_messagebox::MB_ICONQUESTION)) {
        case vn_messagebox::IDYES:
            // Yes closes only when the text was actually written; a declined "Save anyway?" or a
            // main form that is gone keeps the editor open.
            return form_ && configApplyClick(*form_, *memo_);
        case vn_messagebox::IDNO:
            return true;
        // Cancel, or the box being dismissed, keeps the editor.
        default:
            return false;
        }
    }

    QPointer<Tvantle_form> form_;
    QPointer<QsciScintilla> memo_;
};

} // namespace

Tvn_form* openConfigEditor(Tvantle_form& form) {
    const std::string fileName = configFileName();
    // The text is read before any widget is made, so an unreadable file raises without leaving an
    // empty window.
    const std::string text = editorText(fileName);

    auto* frame = new Tvn_form(vn_lcl::owner(&form));
    frame->setObjectName(QStringLiteral("configEditor"));
    // Deleting the frame on close also removes its children, including the button and the
    // CloseQuestion filter.
    frame->setAttribute(Qt::WA_DeleteOnClose);
    frame->show();

    auto* memo = new QsciScintilla(frame->clientPanel);
    memo->setObjectName(QStringLiteral("configMemo"));
    auto* lexer = new QsciLexerXML(memo);
    memo->setLexer(lexer);
    vn_memo::applyMemoSettings(*memo);
    const QColor paper = vn_canvas::toQColor(vn_utils::COL[4]);
    const QColor ink = vn_canvas::toQColor(vn_utils::COL[0]);
    lexer->setFont(vn_memo::memoFont());
    lexer->setDefaultPaper(paper);
    lexer->setPaper(paper);
    lexer->setDefaultColor(ink);
    lexer->setColor(ink, QsciLexerHTML::Default);
    memo->setPaper(paper);
    memo->setColor(ink);
    memo->setMarginsBackgroundColor(vn_canvas::toQColor(vn_utils::COL[2]));
    // The dialect writes CR LF; new lines keep to it.
    memo->setEolMode(QsciScintilla::EolWindows);
    vn_lcl::setAlign(memo, alClient);
    memo->show();

    auto* button = new Tvn_gui_button(frame);
    button->setObjectName(QStringLiteral("configApplyButton"));
    button->setParentControl(frame->clientPanel);
    button->setCaption("Save and Apply");
    button->setHeight(24);
    button->setAlign(alBottom);
    button->show();
    QPointer<Tvantle_form> formRef(&form);
    QPointer<QsciScintilla> memoRef(memo);
    // The lambda captures QPointers by value, so a click after the main form or memo is destroyed
    // does nothing.
    button->OnClick = [formRef, memoRef](QObject*) {
        vn_gui::guarded([&] {
            if (formRef && memoRef)
                configApplyClick(*formRef, *memoRef);
        });
    };

    frame->setCaption("Config");
    frame->captionPanel->setCaption("Config");
    frame->setWidth(800);
    frame->setHeight(600);
    memo->setText(vn_canvas::fromBytes(text));
    // The loaded text must not count as an edit, or closing an untouched editor would ask to save.
    memo->setModified(false);
    // The filter is installed only after the text is set and the flag cleared.
    frame->installEventFilter(new CloseQuestion(frame, form, *memo));
    frame->show();
    memo->setFocus();
    return frame;
}

bool configApplyClick(Tvantle_form& form, QsciScintilla& memo) {
    const QString text = memo.text();
    // A configuration that does not load locks the program out at its next
    // start: not without asking.
    if (const std::optional<std::string> error = wellFormedError(text)) {
        if (vn_messagebox::show("The text is not well-formed XML (" + *error + "). Save anyway?", GUI_VERSION,
                                vn_messagebox::MB_YESNO) != vn_messagebox::IDYES)
            return false;
    }
    vn_savefile::saveBytes(configFileName(), vn_canvas::toBytes(text));
    // The flag is cleared before the reload, so closing after an apply does not ask again.
    memo.setModified(false);
    form.loadConfigAction1Execute();
    return true;
}

} // namespace vantle_gui_configeditor
