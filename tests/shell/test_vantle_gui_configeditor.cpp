// The configuration editor: opening (dialect layout, raw text when not
// well-formed), save and apply, the refusal of malformed text, several editors.
#include "vantle_gui_configeditor.h"

#include "vantle_form.h"
#include "vantle_gui.h"
#include "vn_audiodriver.h"
#include "vn_audiodriver_debug.h"
#include "vn_canvas.h"
#include "vn_gui_button.h"
#include "vn_gui_form.h"
#include "vn_lcl.h"
#include "vn_messagebox.h"
#include "vn_path.h"
#include "vn_program_reset.h"
#include "vn_test_support.h"
#include "vn_utils.h"
#include "vn_xml.h"

#include <Qsci/qscilexerxml.h>
#include <Qsci/qsciscintilla.h>

#include <QAction>
#include <QApplication>
#include <QCoreApplication>
#include <QFileInfo>
#include <QImage>

#include <gtest/gtest.h>

#include <deque>
#include <iostream>
#include <memory>
#include <string>
#include <unistd.h>
#include <vector>

namespace {

// Texts of the yes/no questions put to the message box handler, in the order they were asked.
std::vector<std::string> questions;
// Answers handed out in order, one per recorded question; once the queue is empty each further
// question is answered No.
std::deque<int> answers;

// Stands in for the message box. The low four bits of flags select the button set, and any box
// other than yes/no or yes/no/cancel gets OK without being recorded. A question is recorded and
// takes the next queued answer.
int answerBox(std::string_view text, std::string_view, int flags) {
    if ((flags & 0x0F) != vn_messagebox::MB_YESNO && (flags & 0x0F) != vn_messagebox::MB_YESNOCANCEL)
        return vn_messagebox::IDOK;
    questions.emplace_back(text);
    if (answers.empty())
        return vn_messagebox::IDNO;
    const int answer = answers.front();
    answers.pop_front();
    return answer;
}

// Builds a configuration with CRLF line ends, the given hex for colour 0, one scale note whose
// caption holds a byte above 127, and the given driver type with bufferSize 256.
std::string config(const std::string& colour0, const std::string& driver) {
    return "<?xml version=\"1.0\"?>\r\n<vantleConfig>\r\n  <colors>\r\n    <color index=\"0\" hex=\"" +
           colour0 +
           "\"/>\r\n  </colors>\r\n  <scale>\r\n    <note index=\"1\" caption=\"C\xE9\"/>\r\n  </scale>\r\n  "
           "<audioDriver type=\"" +
           driver + "\" bufferSize=\"256\"/>\r\n</vantleConfig>\r\n";
}

class ConfigEditor : public vn_test::EngineTest {
protected:
    ConfigEditor() : program(vantle_gui::program()) {
        vn_shell_test::resetProgram();
        questions.clear();
        answers.clear();
        // The handler is installed before the window is built, so every box during the test goes
        // to answerBox.
        vn_messagebox::setHandler(&answerBox);
        programFolder.makeFolder("Gear");
        form = std::make_unique<Tvantle_form>(false);
        form->updateTimer->setEnabled(false);
    }
    // The editors are deleted first, then an open audio driver is closed and the window is
    // destroyed. The message box handler is removed before the program is reset.
    ~ConfigEditor() override {
        for (QWidget* editor : editors())
            delete editor;
        if (program.audiodriver && program.audiodriver->open)
            program.audiodriver->closeDriver();
        form.reset();
        vn_messagebox::setHandler(nullptr);
        vn_shell_test::resetProgram();
    }

    std::string file() const { return programFolder.path() + "Vantle_config.xml"; }

    // Editors are top-level Tvn_forms named configEditor, so every open editor is found.
    static std::vector<Tvn_form*> editors() {
        std::vector<Tvn_form*> found;
        for (QWidget* window : QApplication::topLevelWidgets())
            if (window->objectName() == "configEditor")
                if (auto* frame = qobject_cast<Tvn_form*>(window))
                    found.push_back(frame);
        return found;
    }
    // The memo is looked up by the object name configMemo, and a failed lookup is recorded as a
    // test failure.
    static QsciScintilla& memoOf(Tvn_form* editor) {
        auto* memo = editor->findChild<QsciScintilla*>("configMemo");
        EXPECT_NE(memo, nullptr);
        return *memo;
    }
    static void saveAndApply(Tvn_form* editor) {
        auto* button = editor->findChild<Tvn_gui_button*>("configApplyButton");
        ASSERT_NE(button, nullptr);
        button->Click();
    }
    // The memo's text is turned back into bytes with vn_canvas, so it can be compared byte for
    // byte with the file and with built strings.
    static std::string textOf(Tvn_form* editor) { return vn_canvas::toBytes(memoOf(editor).text()); }
    // Replaces the text as typing does (setText starts the undo history afresh).
    static void typeInto(Tvn_form* editor, const std::string& text) {
        memoOf(editor).selectAll();
        memoOf(editor).replaceSelectedText(vn_canvas::fromBytes(text));
    }

    // What the dialect writes for the file.
    std::string dialectText() const {
        // The file is loaded with the XML dialect and written back out as text, which is the
        // layout the editor is expected to show.
        Tvn_xml xml;
        xml.loadFromFile(file());
        return xml.getData("");
    }

    vantle_gui::Tvn_program& program;
    vn_test::FakeClock clock;
    std::unique_ptr<Tvantle_form> form;
};

TEST_F(ConfigEditor, OpensTheFileInTheDialectsLayout) {
    // Hand-written spacing and a comment: shown as the dialect writes them.
    programFolder.writeFile("Vantle_config.xml",
                            "<?xml version='1.0'?><vantleConfig   >\n<!-- colours -->\n<colors><color "
                            "index='0'   hex='102030'/></colors><audioDriver type='nil'/></vantleConfig>");
    form->ConfigAction1->trigger();
    ASSERT_EQ(editors().size(), 1u);
    Tvn_form* editor = editors().front();
    EXPECT_EQ(textOf(editor), dialectText());
    // The hand-written spacing and comment differ from the dialect's output, which shows that the
    // editor displays rewritten text and not the raw file.
    EXPECT_NE(textOf(editor), vn_test::readFile(file()));
    EXPECT_EQ(editor->Caption(), "Config");
    EXPECT_EQ(editor->captionPanel->Caption(), "Config");
    EXPECT_EQ(editor->size(), QSize(800, 600));
    EXPECT_TRUE(editor->isVisible());

    QsciScintilla& memo = memoOf(editor);
    EXPECT_NE(qobject_cast<QsciLexerXML*>(memo.lexer()), nullptr);
    EXPECT_EQ(memo.marginType(0), QsciScintilla::NumberMargin);
    EXPECT_EQ(memo.tabWidth(), 2);
    // The lexer's background for style 0 takes colour 4 of the program palette.
    EXPECT_EQ(memo.lexer()->paper(0), vn_canvas::toQColor(vn_utils::COL[4]));
    auto* button = editor->findChild<Tvn_gui_button*>("configApplyButton");
    ASSERT_NE(button, nullptr);
    EXPECT_EQ(button->Caption(), "Save and Apply");
    EXPECT_EQ(button->height(), 24);
    // The button lies along the bottom of the client panel, the memo fills the rest.
    EXPECT_EQ(button->geometry().bottom(), editor->clientPanel->contentsRect().bottom());
    EXPECT_EQ(memo.geometry().bottom() + 1, button->geometry().top());

    // A picture of the editor for a person to look at.
    const QString buildFolder = QFileInfo(QCoreApplication::applicationDirPath() + "/..").canonicalFilePath();
    const QString path = buildFolder + "/vantle_configeditor.png";
    ASSERT_TRUE(editor->grab().toImage().save(path, "PNG"));
    std::cout << "screenshot: " << path.toStdString() << "\n";
}

// A first load with the nil driver gives the base Tvn_audiodriver. Saving edited text then writes
// the program folder's file without asking and loads it: hex 123456 becomes COL[0] 0x563412, and
// the debug driver opens with buffer size 256.
TEST_F(ConfigEditor, SaveAndApplyWritesTheTextAndLoadsTheConfiguration) {
    programFolder.writeFile("Vantle_config.xml", config("000000", "nil"));
    form->loadConfigAction1->trigger();
    ASSERT_NE(program.audiodriver, nullptr);
    EXPECT_EQ(typeid(*program.audiodriver), typeid(Tvn_audiodriver));

    form->ConfigAction1->trigger();
    ASSERT_EQ(editors().size(), 1u);
    Tvn_form* editor = editors().front();
    const std::string edited = config("123456", "debug");
    memoOf(editor).setText(vn_canvas::fromBytes(edited));

    // The file is the program folder's, whatever the current folder is.
    vn_shell_test::CurrentFolderGuard currentFolder;
    const std::string elsewhere = programFolder.makeFolder("elsewhere");
    ASSERT_EQ(::chdir(elsewhere.c_str()), 0);
    saveAndApply(editor);

    EXPECT_EQ(vn_test::readFile(file()), edited);
    EXPECT_FALSE(vn_path::fileExists(elsewhere + "Vantle_config.xml"));
    EXPECT_TRUE(questions.empty());
    EXPECT_EQ(vn_utils::COL[0], 0x563412u);
    ASSERT_NE(program.audiodriver, nullptr);
    EXPECT_EQ(typeid(*program.audiodriver), typeid(Tvn_audiodriver_debug));
    EXPECT_TRUE(program.audiodriver->open);
    EXPECT_EQ(program.bufferSize, 256);
    EXPECT_EQ(vn_utils::NOTETXT[1], "C\xE9"); // 8-bit text passes as it is
    EXPECT_TRUE(log.textsAtLeast(60).empty());
}

// When the text is broken, saving asks first. No leaves the file as it was and starts no load; Yes
// writes the text and loads once.
TEST_F(ConfigEditor, TextThatIsNotWellFormedIsSavedOnlyWhenTheUserSaysSo) {
    programFolder.writeFile("Vantle_config.xml", config("000000", "nil"));
    form->ConfigAction1->trigger();
    ASSERT_EQ(editors().size(), 1u);
    Tvn_form* editor = editors().front();
    const std::string broken =
        "<?xml version=\"1.0\"?>\r\n<vantleConfig>\r\n  <colors>\r\n</vantleConfig>\r\n";
    memoOf(editor).setText(vn_canvas::fromBytes(broken));

    saveAndApply(editor); // No
    ASSERT_EQ(questions.size(), 1u);
    const std::string& question = questions.front();
    EXPECT_EQ(question.rfind("The text is not well-formed XML (", 0), 0u) << question;
    EXPECT_NE(question.find("line 4"), std::string::npos) << question;
    EXPECT_EQ(question.substr(question.size() - 15), "). Save anyway?") << question;
    EXPECT_EQ(vn_test::readFile(file()), config("000000", "nil"));
    EXPECT_EQ(log.count(1, "init: loading config XML..."), 0);

    answers.push_back(vn_messagebox::IDYES);
    saveAndApply(editor);
    EXPECT_EQ(questions.size(), 2u);
    EXPECT_EQ(vn_test::readFile(file()), broken);
    EXPECT_EQ(log.count(1, "init: loading config XML..."), 1);

    // An empty text would lock the program out just the same.
    questions.clear();
    memoOf(editor).setText(QString());
    saveAndApply(editor);
    EXPECT_EQ(questions.size(), 1u);
    EXPECT_EQ(vn_test::readFile(file()), broken);
}

// A file the parser rejects is shown byte for byte, and exactly one message at level 60 or above
// names the file's path.
TEST_F(ConfigEditor, AFileThatIsNotWellFormedIsShownAsStored) {
    const std::string stored =
        "<vantleConfig>\n  <colors>\n    <color index=\"0\" hex=\"000000\">\n</vantleConfig>\n";
    programFolder.writeFile("Vantle_config.xml", stored);
    form->ConfigAction1->trigger();
    ASSERT_EQ(editors().size(), 1u);
    EXPECT_EQ(textOf(editors().front()), stored);
    const std::vector<std::string> reported = log.textsAtLeast(60);
    ASSERT_EQ(reported.size(), 1u);
    EXPECT_EQ(reported.front().rfind("Config editor: [" + file() + "] is not well-formed XML (", 0), 0u)
        << reported.front();
}

// With no file, no editor opens and exactly one message at level 99 or above is logged.
TEST_F(ConfigEditor, AMissingFileOpensNoEditor) {
    form->ConfigAction1->trigger();
    EXPECT_TRUE(editors().empty());
    EXPECT_EQ(log.textsAtLeast(99).size(), 1u);
}

// Each trigger opens a separate editor. Saving editor 0 after editor 1 leaves editor 0's text in
// the file and its colour 0x111111 applied.
TEST_F(ConfigEditor, EveryRunOpensAnotherEditorAndTheLastSaveWins) {
    programFolder.writeFile("Vantle_config.xml", config("000000", "nil"));
    form->ConfigAction1->trigger();
    form->ConfigAction1->trigger();
    const std::vector<Tvn_form*> open = editors();
    ASSERT_EQ(open.size(), 2u);
    memoOf(open[0]).setText(vn_canvas::fromBytes(config("111111", "nil")));
    memoOf(open[1]).setText(vn_canvas::fromBytes(config("222222", "nil")));
    saveAndApply(open[1]);
    saveAndApply(open[0]);
    EXPECT_EQ(vn_test::readFile(file()), config("111111", "nil"));
    EXPECT_EQ(vn_utils::COL[0], 0x111111u);

    // Closing one leaves the other.
    open[1]->closeLabelClick();
    // Closing defers the deletion, so posted DeferredDelete events are sent right away before the
    // editors are counted.
    QCoreApplication::sendPostedEvents(nullptr, QEvent::DeferredDelete);
    EXPECT_EQ(editors().size(), 1u);
}

// Closing with edits that have not been saved asks to save, and Cancel, No and Yes each lead to a
// different outcome.
TEST_F(ConfigEditor, ClosingWithUnsavedEditsAsks) {
    programFolder.writeFile("Vantle_config.xml", config("000000", "nil"));
    const auto openEditor = [this] {
        form->ConfigAction1->trigger();
        EXPECT_EQ(editors().size(), 1u);
        return editors().front();
    };
    const auto closeEditor = [](Tvn_form* editor) {
        editor->closeLabelClick();
        QCoreApplication::sendPostedEvents(nullptr, QEvent::DeferredDelete);
    };
    // The question asked when an editor with edits that have not been saved is closed.
    const std::string question = "Save changes to Vantle_config.xml?";

    // Unchanged, or changed and saved: it closes without a word.
    closeEditor(openEditor());
    EXPECT_TRUE(editors().empty());
    Tvn_form* editor = openEditor();
    typeInto(editor, (config("333333", "nil")));
    saveAndApply(editor);
    closeEditor(editor);
    EXPECT_TRUE(editors().empty());
    EXPECT_TRUE(questions.empty());

    // Cancel keeps it open with its text; No closes and drops the edits.
    editor = openEditor();
    typeInto(editor, (config("444444", "nil")));
    answers = {vn_messagebox::IDCANCEL};
    closeEditor(editor);
    ASSERT_EQ(editors().size(), 1u);
    EXPECT_EQ(textOf(editor), config("444444", "nil"));
    answers = {vn_messagebox::IDNO};
    closeEditor(editor);
    EXPECT_TRUE(editors().empty());
    EXPECT_EQ(vn_test::readFile(file()), config("333333", "nil"));

    // Yes saves and applies; a text the user then declines to save stays open.
    editor = openEditor();
    // Typed text is marked as edited, unlike the setText used in earlier tests, so closing asks
    // the save question.
    typeInto(editor, ("<vantleConfig>"));
    // Yes answers the save question. The root tag alone is not well-formed, so a second question
    // follows, and No to it keeps the editor open.
    answers = {vn_messagebox::IDYES, vn_messagebox::IDNO};
    closeEditor(editor);
    EXPECT_EQ(editors().size(), 1u);
    typeInto(editor, (config("555555", "nil")));
    answers = {vn_messagebox::IDYES};
    closeEditor(editor);
    EXPECT_TRUE(editors().empty());
    EXPECT_EQ(vn_test::readFile(file()), config("555555", "nil"));
    EXPECT_EQ(vn_utils::COL[0], 0x555555u);
    // Five questions in all: questions 0, 1, 2 and 4 are the close question, and question 3 is the
    // well-formed question raised on the Yes path.
    ASSERT_EQ(questions.size(), 5u);
    for (std::size_t asked : {0u, 1u, 2u, 4u})
        EXPECT_EQ(questions[asked], question);
    EXPECT_EQ(questions[3].rfind("The text is not well-formed XML (", 0), 0u);
}

} // namespace
