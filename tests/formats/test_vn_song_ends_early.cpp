// Song files cut short: the load keeps what was read and says once, at level 66,
// that the file ends early.
#include "vn_machine.h"
#include "vn_machines.h"
#include "vn_pattern.h"
#include "vn_sequence.h"
#include "vn_song.h"
#include "vn_test_support.h"
#include "vn_xml.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <string>
#include <vector>

namespace {

class EndsEarlyTest : public vn_test::EngineTest {
protected:
    // Two masters with a pattern and a sequence each, and a song text.
    static void buildSong(Tvn_song& song) {
        for (const char* name : {"Master", "Second"}) {
            Tvn_machine& machine = *song.MACHINES->Add(MT_MASTER, name);
            machine.PATTERNS->Add("intro", 16);
            machine.SEQUENCES->Add()->EVENTS->Add(0, 16, 0);
        }
        song.SONGINFO = "A song written whole, then cut.";
    }

    std::string writeSong(const std::string& name) {
        Tvn_song song;
        buildSong(song);
        const std::string path = files.path() + name;
        if (name.ends_with(".bmx")) {
            EXPECT_TRUE(song.asBMX(path));
        } else {
            Tvn_xml xml;
            xml.ROOT = song.asXML();
            xml.saveToFile(path, "");
        }
        return path;
    }

    // Loads the first size bytes of the file; returns the machines read and the
    // messages of level 66 and up.
    std::pair<int, std::vector<std::string>> loadCut(const std::string& whole, std::size_t size,
                                                     const std::string& name) {
        const std::string cut = files.writeFile(name, vn_test::readFile(whole).substr(0, size));
        Tvn_song song;
        log.clear();
        song.fromFile(cut);
        return {song.MACHINES->NUM, log.textsAtLeast(66)};
    }

    vn_test::TempFolder files;
};

TEST_F(EndsEarlyTest, ACutFileIsReportedOnceAndKeepsWhatWasRead) {
    for (const char* extension : {".bmx", ".vantle"}) {
        SCOPED_TRACE(extension);
        const std::string whole = writeSong(std::string("whole") + extension);
        const std::string name = std::string("cut") + extension;
        const std::string endsEarly = "[" + files.path() + name + "] ends early: the song is incomplete";
        const std::size_t size = vn_test::readFile(whole).size();

        // The whole file: no word.
        const auto [machines, reports] = loadCut(whole, size, name);
        EXPECT_EQ(machines, 2);
        EXPECT_TRUE(reports.empty()) << reports.front();

        // Empty or cut before any element of a .vantle file: one word (which,
        // the format tells).
        for (const std::size_t at : {std::size_t{0}, std::size_t{3}}) {
            SCOPED_TRACE(at);
            const auto [read, said] = loadCut(whole, at, name);
            EXPECT_EQ(said.size(), 1u);
            EXPECT_EQ(read, 0);
        }
        // Cut inside: said once.
        for (const std::size_t at : {size / 3, size / 2, size - 5}) {
            SCOPED_TRACE(at);
            const auto [read, said] = loadCut(whole, at, name);
            EXPECT_EQ(std::count(said.begin(), said.end(), endsEarly), 1);
            EXPECT_LE(read, 2);
        }
        const auto [read, said] = loadCut(whole, 0, name);
        if (std::string(extension) == ".bmx") {
            EXPECT_EQ(said, std::vector<std::string>{endsEarly});
        }
    }
}

TEST_F(EndsEarlyTest, AVantleFileCutAfterItsFirstMachineKeepsThatMachine) {
    const std::string whole = writeSong("whole.vantle");
    const std::string text = vn_test::readFile(whole);
    const std::size_t second = text.find("<machine ", text.find("<machine ") + 1);
    ASSERT_NE(second, std::string::npos);
    const auto [machines, reports] = loadCut(whole, second, "cut.vantle");
    EXPECT_EQ(machines, 1);
    EXPECT_EQ(reports, std::vector<std::string>{"[" + files.path() +
                                                "cut.vantle] ends early: the song is incomplete"});
}

TEST_F(EndsEarlyTest, AVantleFileCutInsideAStartTagSaysOnlyThat) {
    const std::string whole = writeSong("whole.vantle");
    const std::string text = vn_test::readFile(whole);
    const std::size_t hostInfo = text.find("<hostInfo ");
    const std::size_t second = text.find("<machine ", text.find("<machine ") + 1);
    const std::size_t afterType = text.find("\" ", text.find("type=", second)) + 4;
    // A value of the first machine without its coordinates: it would go to a connection.
    const std::size_t value = text.find("<paramVal ") + 10;
    ASSERT_NE(hostInfo, std::string::npos);
    ASSERT_NE(second, std::string::npos);
    ASSERT_LT(value, second);
    const std::string endsEarly = "[" + files.path() + "cut.vantle] ends early: the song is incomplete";
    // The element the file ends in lacks attributes that are read as numbers.
    for (const auto& [at, machines] :
         {std::pair{hostInfo + 20, 0}, std::pair{afterType, 2}, std::pair{value, 1}}) {
        SCOPED_TRACE(at);
        const auto [read, said] = loadCut(whole, at, "cut.vantle");
        EXPECT_EQ(said, std::vector<std::string>{endsEarly});
        EXPECT_EQ(read, machines);
    }
}

} // namespace
