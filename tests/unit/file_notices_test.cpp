// The files' change notices, against the module alone: a change in a
// watched folder has the next comparison made at once, whatever the time
// since the last; nothing else does; a path that is no folder (missing, a
// FIFO) is passed over without blocking; a child of fork() does not read the
// parent's notices.
#include <gtest/gtest.h>

#include <poll.h>
#include <stdlib.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <filesystem>
#include <fstream>
#include <string>

#include "platform/files.h"

namespace {

namespace fs = std::filesystem;

class FileNotices : public testing::Test {
protected:
    void SetUp() override {
        char pattern[] = "/tmp/xdg-file-notices.XXXXXX";
        ASSERT_NE(mkdtemp(pattern), nullptr);
        folder = pattern;
    }
    void TearDown() override {
        files::giveBackNotices();
        fs::remove_all(folder);
    }

    // Whether a notice comes within `ms`; taken where one does.
    static bool noticeWithin(int ms) {
        pollfd ready = {files::noticeDescriptor(), POLLIN, 0};
        if (ready.fd < 0 || poll(&ready, 1, ms) != 1) return false;
        files::takeNotices();
        return true;
    }

    fs::path folder;
};

TEST_F(FileNotices, aChangeInAWatchedFolderHasTheNextComparisonMadeAtOnce) {
    files::Watch watch = {};
    int compared = 0;
    const auto signature = [&] {
        ++compared;
        return uint64_t{2};
    };
    const int64_t read = 1000;
    files::readAt(watch, 1, 1, read);
    files::watchFolderOf((folder / "settings.ini").c_str());
    ASSERT_GE(files::noticeDescriptor(), 0);
    // Within the comparison's interval, and no notice: not compared.
    EXPECT_FALSE(files::stale(watch, 1, read + 10, signature));
    EXPECT_EQ(compared, 0);
    EXPECT_FALSE(noticeWithin(50)) << "a notice with nothing changed";
    // Replaced by a rename, as editors and dconf write: compared at once.
    std::ofstream(folder / "settings.ini.new") << "[Settings]\n";
    fs::rename(folder / "settings.ini.new", folder / "settings.ini");
    ASSERT_TRUE(noticeWithin(5000));
    EXPECT_TRUE(files::stale(watch, 1, read + 20, signature));
    EXPECT_EQ(compared, 1);
    // That notice counts once.
    files::readAt(watch, 1, 2, read + 20);
    EXPECT_FALSE(files::stale(watch, 1, read + 30, signature));
    EXPECT_EQ(compared, 1);
    // The interval still holds where no notice can come.
    EXPECT_FALSE(files::stale(watch, 1, read + 20 + files::kCheckEveryMs, signature));
    EXPECT_EQ(compared, 2);
}

TEST_F(FileNotices, aPathThatIsNoFolderIsPassedOver) {
    const fs::path fifo = folder / "fifo";
    ASSERT_EQ(mkfifo(fifo.c_str(), 0600), 0);
    files::watchFolder(fifo.c_str());                        // a FIFO: never opened
    files::watchFolder((folder / "missing").c_str());        // not there
    files::watchFolder("relative/folder");                   // not absolute
    files::watchFolderOf("settings.ini");                    // no folder at all
    files::watchFolderOf((fifo / "settings.ini").c_str());   // under a FIFO
    // Nothing watched: a change in the folder itself brings no notice.
    std::ofstream(folder / "written") << "x";
    const int fd = files::noticeDescriptor();
    if (fd >= 0) EXPECT_FALSE(noticeWithin(100));
}

TEST_F(FileNotices, aChildOfForkMakesItsOwn) {
    files::watchFolder(folder.c_str());
    const int parents = files::noticeDescriptor();
    ASSERT_GE(parents, 0);
    const pid_t child = fork();
    ASSERT_GE(child, 0);
    if (child == 0) {
        // The parent's instance is not the child's to read.
        if (files::noticeDescriptor() != -1) _exit(1);
        files::watchFolder(folder.c_str());
        const int own = files::noticeDescriptor();
        if (own < 0) _exit(2);
        std::ofstream(folder / "from-child") << "x";
        pollfd ready = {own, POLLIN, 0};
        _exit(poll(&ready, 1, 5000) == 1 ? 0 : 3);
    }
    int status = 0;
    ASSERT_EQ(waitpid(child, &status, 0), child);
    ASSERT_TRUE(WIFEXITED(status));
    EXPECT_EQ(WEXITSTATUS(status), 0);
    // The parent's still works, and saw the child's write too.
    EXPECT_EQ(files::noticeDescriptor(), parents);
    EXPECT_TRUE(noticeWithin(5000));
}

}  // namespace
