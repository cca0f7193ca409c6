/*
 * Tests the vn_utils clipboard stream. Text is built in memory by clipSetText and the clipWrite
 * calls and reaches the clipboard only on clipPublish. clipReadReset fetches the clipboard text,
 * and the clipRead calls consume it from the front. The fixture installs a hook of two lambdas: a
 * fetch that counts its calls and returns text, and a publish that records each text and keeps it
 * in text so a later read would see it. The start test runs without the fixture's hook, against
 * the system clipboard.
 */
#include "vn_utils_clip.h"

#include "vn_qt_app.h"

#include <QClipboard>
#include <QCoreApplication>
#include <QGuiApplication>
#include <gtest/gtest.h>

#include <string>
#include <vector>

namespace {

// A clipboard that counts its round trips.
class ClipStreamTest : public ::testing::Test {
protected:
    void SetUp() override {
        QCoreApplication::processEvents(); // the start-up's "NONE" lands on the system clipboard
        // setClipboardHook returns the hook it replaces, so previous_ lets TearDown hand the
        // clipboard back as the other tests found it.
        previous_ = vn_utils::setClipboardHook({[this] {
                                                    ++fetches;
                                                    return text;
                                                },
                                                [this](const std::string& t) {
                                                    published.push_back(t);
                                                    text = t;
                                                }});
    }
    void TearDown() override { vn_utils::setClipboardHook(previous_); }

    std::string text;
    int fetches = 0;
    std::vector<std::string> published;

private:
    vn_utils::Tvn_clipboardHook previous_;
};

TEST(ClipStreamStartTest, TheSystemClipboardHoldsNoneAfterStart) {
    vn_test::qtApp();
    QCoreApplication::processEvents();
    EXPECT_EQ(QGuiApplication::clipboard()->text().toStdString(), "NONE");
    // Latin-1 both ways through the system clipboard.
    vn_utils::clipSetText("caf\xE9");
    vn_utils::clipPublish();
    EXPECT_EQ(QGuiApplication::clipboard()->text(), QStringLiteral("caf\u00E9"));
    // The reset fetches the system text again, and the é of the clipboard comes back as the single
    // byte E9.
    vn_utils::clipReadReset();
    EXPECT_EQ(vn_utils::clipReadTag(), "caf\xE9");
    vn_utils::clipStart();
    EXPECT_EQ(QGuiApplication::clipboard()->text().toStdString(), "NONE");
}

TEST_F(ClipStreamTest, ATextIsBuiltInMemoryAndPublishedOnce) {
    vn_utils::clipSetText("PATT");
    vn_utils::clipWriteString("\r\n");
    // Writes append fixed-width upper-case hex (a DWord as 8 digits, a Word as 4, a Byte as 2), so
    // FFFFFFFF, 0x8010 and 0x0A give "FFFFFFFF80100A".
    vn_utils::clipWriteDWord(0xFFFFFFFF);
    vn_utils::clipWriteWord(0x8010);
    vn_utils::clipWriteByte(0x0A);
    vn_utils::clipWriteString("\r\n");
    EXPECT_TRUE(published.empty());
    vn_utils::clipPublish();
    EXPECT_EQ(published, std::vector<std::string>{"PATT\r\nFFFFFFFF80100A\r\n"});
}

TEST_F(ClipStreamTest, ReadingFetchesTheTextOnce) {
    // Read as tag SEQU, CR LF, DWords 00000001 and 00000002, Byte 03, Words 8000 and 8010, then CR
    // LF.
    text = "SEQU\r\n00000001000000020380008010\r\n";
    vn_utils::clipReadReset();
    EXPECT_EQ(vn_utils::clipReadTag(), "SEQU");
    EXPECT_EQ(vn_utils::clipReadNewLine(), '\n');
    EXPECT_EQ(vn_utils::clipReadDWord(), 1);
    EXPECT_EQ(vn_utils::clipReadDWord(), 2);
    EXPECT_EQ(vn_utils::clipReadByte(), 3);
    EXPECT_EQ(vn_utils::clipReadWord(), 0x8000);
    EXPECT_EQ(vn_utils::clipReadWord(), 0x8010);
    EXPECT_EQ(vn_utils::clipReadChar(), '\r');
    EXPECT_EQ(vn_utils::clipReadChar(), '\n');
    EXPECT_THROW(vn_utils::clipReadChar(), EClipboardError);
    EXPECT_THROW(vn_utils::clipReadByte(), EClipboardError);
    // Every read so far came from the one fetch made by the reset, not from the clipboard again.
    EXPECT_EQ(fetches, 1);
    // A reset reads from the start again.
    vn_utils::clipReadReset();
    EXPECT_EQ(vn_utils::clipReadTag(), "SEQU");
    EXPECT_EQ(fetches, 2);
}

TEST_F(ClipStreamTest, StartPutsNone) {
    vn_utils::clipStart();
    EXPECT_EQ(published, std::vector<std::string>{"NONE"});
}

} // namespace
