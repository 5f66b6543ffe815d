// GTK's settings.ini files as the library layers them, through the JNI edge:
// in an X11 session whose display has no server, a key GNOME maps to a
// setting GTK reads itself answers from settings.ini.  Three files that share
// keys are rewritten and read again several times; under the sanitize build
// LeakSanitizer sees at the end any value a re-read left behind, such as a
// copy of a key a later file overrides.  The cases share one process (ctest
// runs each alone too), so each changes the variables the one before set:
// the library must follow them, and keeps its answers meanwhile for a
// renewal's interval at most.
#include <gtest/gtest.h>

#include <sched.h>
#include <stdint.h>
#include <stdlib.h>
#include <sys/mount.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <filesystem>
#include <fstream>
#include <optional>
#include <string>
#include <thread>

#include "bridge_checks.h"
#include "fake_jni_env.h"
#include "jni/XdgDirectory.h"

namespace {

namespace fs = std::filesystem;

const char* const kIcons = "/desktop/gnome/interface/icon_theme";
const char* const kTheme = "/desktop/gnome/interface/gtk_theme";
const char* const kFont = "/desktop/gnome/interface/font_name";

void write(const fs::path& folder, const std::string& text) {
    fs::create_directories(folder / "gtk-3.0");
    const fs::path next = folder / "gtk-3.0" / "settings.ini.new";
    std::ofstream(next) << "[Settings]\n" << text;
    fs::rename(next, folder / "gtk-3.0" / "settings.ini");  // whole, as editors write it
}

std::u16string units(const std::string& ascii) { return {ascii.begin(), ascii.end()}; }

// The library's answer for `key`, once it is `expected`: a change shows at the
// next renewal of the kept answers, and a file's within a second.  Every
// call along the way is held to the bridge's checks.
void expectAnswer(const char* key, const std::string& expected) {
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(30);
    for (;;) {
        FakeJniEnv fake;
        const jstring result =
            Java_org_velmarro_nolk_icons_impl_XdgDirectory_getGconfValue(fake.env(), nullptr, fake.string(key));
        expectCleanCall(fake);
        if ((result != nullptr && FakeJniEnv::unitsOf(result) == units(expected)) ||
            std::chrono::steady_clock::now() > deadline) {
            expectResult(fake, result, units(expected));
            return;
        }
        std::this_thread::sleep_for(std::chrono::milliseconds(20));
    }
}

TEST(SettingsIni, LayeredFilesReadAgainLeaveNothingBehind) {
    char pattern[] = "/tmp/xdg-settings-ini.XXXXXX";
    ASSERT_NE(mkdtemp(pattern), nullptr);
    const fs::path scratch = pattern;
    // An X11 session with no server (the manager cannot answer, GTK's
    // default does not hold), no bus for GConf, GNOME's map from the system.
    setenv("DISPLAY", ":197", 1);
    unsetenv("WAYLAND_DISPLAY");
    setenv("DBUS_SESSION_BUS_ADDRESS", "unix:path=/nonexistent/xdgdirectory-test/bus", 1);
    setenv("XDG_DATA_DIRS", "/usr/share", 1);
    setenv("XDG_CONFIG_DIRS", ((scratch / "first").string() + ":" + (scratch / "second").string()).c_str(), 1);
    setenv("XDG_CONFIG_HOME", (scratch / "home").c_str(), 1);
    const size_t globalsBefore = FakeJniEnv::liveGlobals();
    for (int round = 0; round < 4; ++round) {
        const std::string r = std::to_string(round);
        write(scratch / "first", "gtk-icon-theme-name=first-" + r + "\ngtk-theme-name=first-" + r +
                                     "\ngtk-font-name=First " + r + "\n");
        write(scratch / "second", "gtk-icon-theme-name=second-" + r + "\ngtk-theme-name=second-" + r + "\n");
        write(scratch / "home", "gtk-icon-theme-name=home-" + r + "\n");
        expectAnswer(kIcons, "home-" + r);
        expectAnswer(kTheme, "second-" + r);
        expectAnswer(kFont, "First " + r);
        // Kept: handed back as the string made before, not built anew (once
        // the renewals that this round's files started have published).
        bool reused = false;
        for (int i = 0; i < 1500 && !reused; ++i) {
            FakeJniEnv fake;
            const jstring again =
                Java_org_velmarro_nolk_icons_impl_XdgDirectory_getGconfValue(fake.env(), nullptr, fake.string(kFont));
            expectResult(fake, again, units("First " + r));
            reused = fake.built() == 0;
            if (!reused) std::this_thread::sleep_for(std::chrono::milliseconds(20));
        }
        EXPECT_TRUE(reused) << "every lookup of a kept answer built its string anew";
    }
    // The strings of the answers each round replaced went, at lookups after
    // (those of the last two rounds' may still wait for a renewal).
    EXPECT_LE(FakeJniEnv::liveGlobals() - globalsBefore, 6u);
    fs::remove_all(scratch);
}

// A settings.ini whose inode number needs 64 bits, as on XFS, btrfs or an
// overlay with xino (containers): the 32-bit stat() fails on it with
// EOVERFLOW, so a 32-bit build that used it would pass the file over.  The
// overlay is mounted in a mount namespace of the test's own (its lower layer
// a tmpfs, so that xino gives the upper bits); without root there is none.
TEST(SettingsIni, AFileWithA64BitInodeNumberIsRead) {
    // In a child: a mount namespace is a thread's own, and the library reads
    // the files on its renewer, which the child starts afresh, from the
    // thread that made the namespace.  (Where the cases share one process,
    // the parent's renewer runs already.)
    const pid_t child = fork();
    ASSERT_GE(child, 0);
    if (child == 0) {
        if (geteuid() != 0 || unshare(CLONE_NEWNS) != 0 ||
            mount("none", "/", nullptr, MS_REC | MS_PRIVATE, nullptr) != 0) {
            _exit(77);
        }
        char pattern[] = "/tmp/xdg-settings-ini-xino.XXXXXX";
        if (mkdtemp(pattern) == nullptr) _exit(1);
        const fs::path scratch = pattern;
        const char* const folders[] = {"lower", "upper", "work", "merged"};
        for (const char* folder : folders) fs::create_directories(scratch / folder);
        if (mount("tmpfs", (scratch / "lower").c_str(), "tmpfs", 0, nullptr) != 0) _exit(1);
        write(scratch / "lower", "gtk-icon-theme-name=Papirus\n");
        const std::string options = "lowerdir=" + (scratch / "lower").string() +
                                    ",upperdir=" + (scratch / "upper").string() +
                                    ",workdir=" + (scratch / "work").string() + ",xino=on";
        int code = 78;  // no overlay with xino here
        if (mount("overlay", (scratch / "merged").c_str(), "overlay", 0, options.c_str()) == 0) {
            struct stat64 st;
            code = 2;  // the overlay gave a 32-bit inode number
            if (stat64((scratch / "merged/gtk-3.0/settings.ini").c_str(), &st) == 0 &&
                static_cast<uint64_t>(st.st_ino) > uint64_t{0xFFFFFFFF}) {
                setenv("DISPLAY", ":197", 1);
                unsetenv("WAYLAND_DISPLAY");
                setenv("DBUS_SESSION_BUS_ADDRESS", "unix:path=/nonexistent/xdgdirectory-test/bus", 1);
                setenv("XDG_DATA_DIRS", "/usr/share", 1);
                setenv("XDG_CONFIG_DIRS", "/nonexistent", 1);
                setenv("XDG_CONFIG_HOME", (scratch / "merged").c_str(), 1);
                expectAnswer(kIcons, "Papirus");
                code = testing::Test::HasFailure() ? 3 : 0;
            }
            umount((scratch / "merged").c_str());
        }
        umount((scratch / "lower").c_str());
        fs::remove_all(scratch);
        _exit(code);
    }
    int status = 0;
    ASSERT_EQ(waitpid(child, &status, 0), child);
    ASSERT_TRUE(WIFEXITED(status));
    if (WEXITSTATUS(status) == 77) GTEST_SKIP() << "no mount namespace of the test's own (needs root)";
    if (WEXITSTATUS(status) == 78) GTEST_SKIP() << "no overlay with xino here";
    EXPECT_EQ(WEXITSTATUS(status), 0) << "2: a 32-bit inode number; 3: the file's answer never came";
}

}  // namespace
