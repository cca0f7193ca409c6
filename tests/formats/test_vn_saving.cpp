// Every writer saves beside its target and renames: a save that fails or is
// killed halfway leaves the file it would replace as it was.
#include "vn_errors.h"
#include "vn_fake_socket.h"
#include "vn_song.h"
#include "vn_test_support.h"
#include "vn_utils.h"
#include "vn_xml.h"

#include <csignal>
#include <filesystem>
#include <functional>
#include <memory>
#include <string>
#include <sys/resource.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>
#include <vector>

// Defined in test_vn_textdump.cpp.
namespace vn_exports_test {
std::unique_ptr<Tvn_song> buildGoldenSong(const vn_test::TempFolder& folder, vn_test::FakeSocket& socket);
} // namespace vn_exports_test

namespace {

constexpr rlim_t SIZE_LIMIT = 100; // bytes: every writer's file is longer

// A writer's save: true when it wrote the file.
struct Writer {
    const char* name;
    std::function<bool(Tvn_song&, const std::string&)> save;
};

const std::vector<Writer> WRITERS = {
    {"song.vantle",
     [](Tvn_song& song, const std::string& path) {
         Tvn_xml xml;
         xml.ROOT = song.asXML();
         xml.saveToFile(path, "");
         return true;
     }},
    {"song.bmx", [](Tvn_song& song, const std::string& path) { return song.asBMX(path); }},
    {"song.mid",
     [](Tvn_song& song, const std::string& path) {
         song.asMID(path);
         return true;
     }},
    {"loop.wav", [](Tvn_song& song, const std::string& path) { return song.asWAV(path, -1); }},
};

// Files may grow to SIZE_LIMIT bytes only while it lives; writing past the
// limit fails with EFBIG instead of raising SIGXFSZ: a full disk.
class FileSizeLimit {
public:
    FileSizeLimit() {
        previousHandler_ = std::signal(SIGXFSZ, SIG_IGN);
        ::getrlimit(RLIMIT_FSIZE, &previous_);
        rlimit limit = previous_;
        limit.rlim_cur = SIZE_LIMIT;
        ::setrlimit(RLIMIT_FSIZE, &limit);
    }
    ~FileSizeLimit() {
        ::setrlimit(RLIMIT_FSIZE, &previous_);
        std::signal(SIGXFSZ, previousHandler_);
    }
    FileSizeLimit(const FileSizeLimit&) = delete;
    FileSizeLimit& operator=(const FileSizeLimit&) = delete;

private:
    rlimit previous_{};
    void (*previousHandler_)(int) = nullptr;
};

class SavingTest : public vn_test::EngineTest {
protected:
    vn_test::FakeClock clock;
    vn_test::FakeSocket socket;
    std::unique_ptr<Tvn_song> song;
    const std::string OLD = std::string(160, 'o');

    SavingTest() {
        vn_utils::LOGMODE.fetch_and(~vn_utils::LOGMODE_FILE);
        song = vn_exports_test::buildGoldenSong(programFolder, socket);
    }

    std::string oldFile(const Writer& writer) const {
        const std::string path = programFolder.writeFile(writer.name, OLD);
        ::chmod(path.c_str(), 0640);
        return path;
    }
    static bool exists(const std::string& path) { return std::filesystem::exists(path); }
    static mode_t modeOf(const std::string& path) {
        struct stat status {};
        ::stat(path.c_str(), &status);
        return status.st_mode & 07777;
    }
};

TEST_F(SavingTest, ASaveReplacesTheFileAndKeepsItsPermissions) {
    for (const Writer& writer : WRITERS) {
        const std::string path = oldFile(writer);
        EXPECT_TRUE(writer.save(*song, path)) << writer.name;
        const std::string saved = vn_test::readFile(path);
        EXPECT_GT(saved.size(), SIZE_LIMIT) << writer.name;
        EXPECT_NE(saved, OLD) << writer.name;
        EXPECT_EQ(modeOf(path), 0640u) << writer.name;
        EXPECT_FALSE(exists(path + ".saving")) << writer.name;
    }
}

TEST_F(SavingTest, ASaveWritesTheNameAsWrittenAndReplacesOnlyAFileOfExactlyThatName) {
    const std::string at = programFolder.path();
    programFolder.makeFolder("songs");
    for (const Writer& writer : WRITERS) {
        SCOPED_TRACE(writer.name);
        std::string other = writer.name;
        other[0] = static_cast<char>(other[0] - 'a' + 'A');
        programFolder.writeFile(other, OLD);
        EXPECT_TRUE(writer.save(*song, at + writer.name));
        EXPECT_EQ(vn_test::readFile(at + other), OLD);
        EXPECT_GT(vn_test::readFile(at + writer.name).size(), SIZE_LIMIT);

        // Into a folder that exists only under another case: path not found, nothing written.
        try {
            (void)writer.save(*song, at + "SONGS/" + writer.name);
            ADD_FAILURE() << "saved into a folder that does not exist";
        } catch (const EInOutError& error) {
            EXPECT_EQ(error.code(), 3);
        }
        EXPECT_TRUE(std::filesystem::is_empty(at + "songs"));
    }
}

TEST_F(SavingTest, ASaveThatRunsOutOfSpaceKeepsTheOldFileAndRaisesTheIoError) {
    for (const Writer& writer : WRITERS) {
        const std::string path = oldFile(writer);
        const std::string fresh = programFolder.path() + "new " + writer.name;
        {
            FileSizeLimit full;
            EXPECT_THROW((void)writer.save(*song, path), EInOutError) << writer.name;
            EXPECT_THROW((void)writer.save(*song, fresh), EInOutError) << writer.name;
        }
        EXPECT_EQ(vn_test::readFile(path), OLD) << writer.name;
        EXPECT_EQ(modeOf(path), 0640u) << writer.name;
        EXPECT_FALSE(exists(path + ".saving")) << writer.name;
        EXPECT_FALSE(exists(fresh)) << writer.name; // no empty or partial file under a new name
        EXPECT_FALSE(exists(fresh + ".saving")) << writer.name;
    }
}

TEST_F(SavingTest, ASaveKilledHalfwayKeepsTheOldFileAndTheNextSaveSucceeds) {
    for (const Writer& writer : WRITERS) {
        const std::string path = oldFile(writer);
        const pid_t child = ::fork();
        ASSERT_GE(child, 0);
        if (child == 0) {
            // Killed by SIGXFSZ when the save writes past the limit.
            rlimit noCore{0, 0};
            ::setrlimit(RLIMIT_CORE, &noCore);
            std::signal(SIGXFSZ, SIG_DFL);
            rlimit limit{SIZE_LIMIT, SIZE_LIMIT};
            ::setrlimit(RLIMIT_FSIZE, &limit);
            try {
                (void)writer.save(*song, path);
            } catch (...) {
            }
            ::_exit(0);
        }
        int status = 0;
        ASSERT_EQ(::waitpid(child, &status, 0), child);
        ASSERT_TRUE(WIFSIGNALED(status)) << writer.name;
        EXPECT_EQ(WTERMSIG(status), SIGXFSZ) << writer.name;
        EXPECT_EQ(vn_test::readFile(path), OLD) << writer.name;

        // The file the killed save left beside the target does not stop the next one.
        EXPECT_TRUE(writer.save(*song, path)) << writer.name;
        EXPECT_NE(vn_test::readFile(path), OLD) << writer.name;
        EXPECT_FALSE(exists(path + ".saving")) << writer.name;
    }
}

} // namespace
