// SIGPIPE's disposition kept while a library that would change it runs
// (platform/sigpipe_kept.h): against a real library that changes it as GIO
// does, bound at load time with a read-only table of imports, and bound
// lazily; a thread of the test's reads the disposition over and over
// meanwhile, as a host or the JVM's check would.
#include <gtest/gtest.h>

#include <dlfcn.h>
#include <signal.h>
#include <stdint.h>

#include <atomic>
#include <fstream>
#include <string>
#include <thread>

#include "case_name.h"
#include "platform/sigpipe_kept.h"

namespace {

void hostHandler(int) {}
void otherHandler(int) {}

using Handler = void (*)(int);

Handler sigpipeNow() {
    struct sigaction now;
    sigaction(SIGPIPE, nullptr, &now);
    return now.sa_handler;
}

void setSigpipe(Handler handler) {
    struct sigaction action = {};
    action.sa_handler = handler;
    sigaction(SIGPIPE, &action, nullptr);
}

// The library's mappings, with their protection, as the kernel lists them.
std::string mappingsOf(const char* file) {
    std::ifstream maps("/proc/self/maps");
    std::string line, found;
    while (std::getline(maps, line)) {
        if (line.find(file) != std::string::npos) found += line + "\n";
    }
    return found;
}

struct Changer {
    void* handle;
    Handler (*withSignal)();
    int (*withSigaction)();
    Handler (*setUsr1)(Handler);
};

struct Binding {
    const char* what;
    const char* file;
};

class SigpipeKept : public testing::TestWithParam<Binding> {
protected:
    void SetUp() override {
        const std::string path = std::string(XDG_TEST_CHANGERS) + "/" + GetParam().file;
        changer.handle = dlopen(path.c_str(), RTLD_NOW | RTLD_LOCAL);
        ASSERT_NE(changer.handle, nullptr) << dlerror();
        changer.withSignal = reinterpret_cast<Handler (*)()>(dlsym(changer.handle, "changer_ignore_with_signal"));
        changer.withSigaction = reinterpret_cast<int (*)()>(dlsym(changer.handle, "changer_ignore_with_sigaction"));
        changer.setUsr1 = reinterpret_cast<Handler (*)(Handler)>(dlsym(changer.handle, "changer_set_usr1"));
        ASSERT_TRUE(changer.withSignal != nullptr && changer.withSigaction != nullptr && changer.setUsr1 != nullptr);
        setSigpipe(hostHandler);
    }
    void TearDown() override {
        setSigpipe(SIG_DFL);
        signal(SIGUSR1, SIG_DFL);
    }

    Changer changer = {};
};

struct Calls {
    Changer* changer;
    Handler fromSignal;
    int fromSigaction;
    Handler usr1Before;
};

void changeAll(void* context) {
    auto& calls = *static_cast<Calls*>(context);
    calls.fromSignal = calls.changer->withSignal();
    calls.fromSigaction = calls.changer->withSigaction();
    calls.usr1Before = calls.changer->setUsr1(otherHandler);
}

TEST_P(SigpipeKept, neverChangesWhileTheLibraryTriesAndStaysRedirectedNoLonger) {
    std::atomic<bool> run{true};
    std::atomic<long> reads{0}, changed{0};
    std::thread watcher([&] {
        while (run.load()) {
            if (sigpipeNow() != hostHandler) ++changed;
            ++reads;
        }
    });
    while (reads.load() == 0) std::this_thread::yield();
    const std::string mappings = mappingsOf(GetParam().file);
    Calls calls = {&changer, nullptr, -1, nullptr};
    for (int i = 0; i < 200; ++i) {
        ASSERT_TRUE(sigpipe_kept::withSigpipeKept(reinterpret_cast<const void*>(changer.withSignal), changeAll, &calls));
        // Answered as if done: the disposition replaced, success.
        EXPECT_EQ(calls.fromSignal, hostHandler);
        EXPECT_EQ(calls.fromSigaction, 0);
    }
    const long before = reads.load();
    while (reads.load() < before + 1) std::this_thread::yield();
    run = false;
    watcher.join();
    EXPECT_EQ(changed.load(), 0) << "of " << reads.load() << " reads";
    // Its table of imports as protected as it was.
    EXPECT_EQ(mappingsOf(GetParam().file), mappings);
    EXPECT_EQ(sigpipeNow(), hostHandler);
    // Every other signal's calls went through.
    struct sigaction usr1;
    sigaction(SIGUSR1, nullptr, &usr1);
    EXPECT_EQ(usr1.sa_handler, otherHandler);
    // Afterwards the library's calls are its own again.
    changer.withSignal();
    EXPECT_EQ(sigpipeNow(), SIG_IGN);
}

TEST(SigpipeKeptAnchor, anAnchorInNoLoadedObjectRunsNothing) {
    int onTheStack = 0;
    bool ran = false;
    EXPECT_FALSE(sigpipe_kept::withSigpipeKept(&onTheStack, [](void* flag) { *static_cast<bool*>(flag) = true; },
                                               &ran));
    EXPECT_FALSE(ran);
}

INSTANTIATE_TEST_SUITE_P(Bound, SigpipeKept,
                         testing::Values(Binding{"at load, read-only after", "libsigpipe_changer_now.so"},
                                         Binding{"lazily", "libsigpipe_changer_lazy.so"}),
                         caseName<Binding>);

}  // namespace
