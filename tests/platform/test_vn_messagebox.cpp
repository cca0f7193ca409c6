/*
 * Checks that vn_messagebox::show hands text, caption and flags unchanged to the handler installed
 * with setHandler and returns its answer. It also checks that setHandler(nullptr) brings back the
 * default, which prints "caption: text" to stderr and answers IDOK whatever the flags. Finally,
 * the handler is one process-wide setting seen by every thread.
 */
#include "vn_messagebox.h"

#include <gtest/gtest.h>

#include <string>
#include <thread>
#include <vector>

namespace {

struct Shown {
    std::string text, caption;
    int flags;
};
std::vector<Shown> shown;

int recordAndSayNo(std::string_view text, std::string_view caption, int flags) {
    shown.push_back({std::string(text), std::string(caption), flags});
    return vn_messagebox::IDNO;
}

// Restores the default in its destructor, so a failing ASSERT, which returns early, cannot leave a
// handler installed for later tests.
struct HandlerReset {
    ~HandlerReset() { vn_messagebox::setHandler(nullptr); }
};

TEST(MessageBoxTest, TheInstalledHandlerAnswersUntilNullptrRestoresTheDefault) {
    HandlerReset reset;
    shown.clear();
    vn_messagebox::setHandler(recordAndSayNo);
    EXPECT_EQ(
        vn_messagebox::show("Overwrite?", "Save", vn_messagebox::MB_YESNO | vn_messagebox::MB_ICONWARNING),
        vn_messagebox::IDNO);
    // The view holds an embedded NUL and is three bytes long; the recorded text shows it passes
    // through whole, with MB_OK as the default flags.
    EXPECT_EQ(vn_messagebox::show(std::string_view("a\0b", 3), ""), vn_messagebox::IDNO);
    ASSERT_EQ(shown.size(), 2u);
    EXPECT_EQ(shown[0].text, "Overwrite?");
    EXPECT_EQ(shown[0].caption, "Save");
    EXPECT_EQ(shown[0].flags, 0x34);
    EXPECT_EQ(shown[1].text, std::string("a\0b", 3));
    EXPECT_EQ(shown[1].flags, vn_messagebox::MB_OK);

    vn_messagebox::setHandler(nullptr);
    const struct {
        const char* text;
        const char* caption;
        int flags;
        const char* printed;
    } cases[] = {
        {"Machine crashed", "Vantle", vn_messagebox::MB_ICONERROR, "Vantle: Machine crashed\n"},
        {"Quit?", "Question", vn_messagebox::MB_YESNO, "Question: Quit?\n"},
        {"", "", vn_messagebox::MB_OKCANCEL, ": \n"},
    };
    for (const auto& c : cases) {
        testing::internal::CaptureStderr();
        int answer = vn_messagebox::show(c.text, c.caption, c.flags);
        EXPECT_EQ(testing::internal::GetCapturedStderr(), c.printed);
        EXPECT_EQ(answer, vn_messagebox::IDOK);
    }
    // Still two: once nullptr is set, the recording handler is no longer reached.
    EXPECT_EQ(shown.size(), 2u);
}

int answerCancel(std::string_view, std::string_view, int) {
    return vn_messagebox::IDCANCEL;
}

TEST(MessageBoxTest, TheHandlerIsSharedByAllThreads) {
    HandlerReset reset;
    vn_messagebox::setHandler(answerCancel);
    int fromThread = 0;
    std::thread([&] { fromThread = vn_messagebox::show("t", "c"); }).join();
    EXPECT_EQ(fromThread, vn_messagebox::IDCANCEL);
}

} // namespace
