// The library's own X connection against a real X server (Xvfb, started
// here where it is installed): the setup, the requests of formats/x11_wire.h
// and the replies read back, in this machine's byte order, whichever it is
// (an emulated big-endian build speaks big-endian to the host's server).
#include "sources/x11_connect.h"

#include <gtest/gtest.h>

#include <fcntl.h>
#include <poll.h>
#include <signal.h>
#include <stdlib.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cstring>
#include <string>
#include <vector>

#include "formats/x11_wire.h"
#include "platform/libraries.h"

namespace {

// An Xvfb of the test's own, on the display it picks itself.
class Xvfb {
public:
    Xvfb() {
        if (access("/usr/bin/Xvfb", X_OK) != 0) return;
        int pipe[2];
        if (::pipe(pipe) != 0) return;
        pid_ = fork();
        if (pid_ == 0) {
            dup2(pipe[1], 9);
            const int null = ::open("/dev/null", O_WRONLY);
            dup2(null, 1);
            dup2(null, 2);
            execl("/usr/bin/Xvfb", "Xvfb", "-displayfd", "9", "-nolisten", "tcp", "-screen", "0", "64x64x24",
                  static_cast<char*>(nullptr));
            _exit(127);
        }
        close(pipe[1]);
        char number[16] = {};
        size_t got = 0;
        pollfd ready = {pipe[0], POLLIN, 0};
        while (got < sizeof number - 1 && poll(&ready, 1, 20000) > 0) {
            const ssize_t n = read(pipe[0], number + got, sizeof number - 1 - got);
            if (n <= 0) break;
            got += static_cast<size_t>(n);
            if (memchr(number, '\n', got) != nullptr) break;
        }
        close(pipe[0]);
        if (got > 0) name_ = ":" + std::string(number, strcspn(number, "\n"));
    }
    ~Xvfb() {
        if (pid_ <= 0) return;
        kill(pid_, SIGTERM);
        waitpid(pid_, nullptr, 0);
    }
    Xvfb(const Xvfb&) = delete;
    Xvfb& operator=(const Xvfb&) = delete;
    const std::string& name() const { return name_; }

private:
    pid_t pid_ = -1;
    std::string name_;
};

// The packets read until the reply (or error) to request `sequence` came.
struct Read {
    uint64_t sequence;
    std::vector<unsigned char> reply;
    bool came = false;
};

void take(void* context, const unsigned char* packet, size_t length, uint64_t sequence) {
    auto* const read = static_cast<Read*>(context);
    if ((packet[0] == x11_wire::kReply || packet[0] == x11_wire::kError) && sequence == read->sequence) {
        read->reply.assign(packet, packet + length);
        read->came = true;
    }
}

std::vector<unsigned char> replyTo(x11_connect::Connection& connection, const unsigned char* request, size_t length) {
    EXPECT_TRUE(x11_connect::send(connection, request, length));
    Read read = {connection.sent, {}, false};
    const int64_t deadline = libraries::nowMs() + 10000;
    while (!read.came && libraries::nowMs() < deadline) {
        if (x11_connect::pump(connection, 1 << 20, take, &read) == x11_connect::Pumped::kFailed) break;
        pollfd ready = {connection.fd, POLLIN, 0};
        if (!read.came) poll(&ready, 1, 100);
    }
    EXPECT_TRUE(read.came) << "no reply to request " << read.sequence;
    return read.reply;
}

TEST(X11Connect, SpeaksToARealServer) {
    const Xvfb server;
    if (server.name().empty()) GTEST_SKIP() << "no Xvfb here";
    int screen = -1;
    uint32_t root = 0;
    x11_connect::Connection connection =
        x11_connect::open(server.name().c_str(), {libraries::nowMs() + 10000, -1}, &screen, &root);
    ASSERT_GE(connection.fd, 0) << server.name();
    EXPECT_EQ(screen, 0);
    EXPECT_NE(root, 0u);

    unsigned char request[x11_wire::kMaxRequest];
    // A predefined atom comes back as the protocol numbers it, a new one
    // past them.
    std::vector<unsigned char> reply = replyTo(connection, request, x11_wire::internAtom("PRIMARY", 7, request));
    ASSERT_EQ(reply.size(), 32u);
    EXPECT_EQ(reply[0], x11_wire::kReply);
    EXPECT_EQ(x11_wire::card32At(reply.data(), x11_wire::kReplyAtom), 1u);
    reply = replyTo(connection, request, x11_wire::internAtom("_XDGTEST_ATOM", 13, request));
    const uint32_t own = x11_wire::card32At(reply.data(), x11_wire::kReplyAtom);
    EXPECT_GT(own, 68u);
    // Nobody owns the selection, and the root has no such property.
    reply = replyTo(connection, request, x11_wire::getSelectionOwner(own, request));
    EXPECT_EQ(x11_wire::card32At(reply.data(), x11_wire::kReplyOwner), 0u);
    EXPECT_EQ(x11_wire::selectEvents(root, x11_wire::kPropertyChangeMask, request), 16u);
    EXPECT_TRUE(x11_connect::send(connection, request, 16));
    reply = replyTo(connection, request, x11_wire::getProperty(root, own, x11_wire::kAnyPropertyType, 0, 16, request));
    ASSERT_GE(reply.size(), 32u);
    EXPECT_EQ(reply[0], x11_wire::kReply);
    EXPECT_EQ(x11_wire::card32At(reply.data(), x11_wire::kPropertyType), 0u);
    // A request on a window that is not there: an error, with its sequence.
    reply = replyTo(connection, request, x11_wire::getProperty(0x7FFFFFF, own, 0, 0, 16, request));
    ASSERT_EQ(reply.size(), 32u);
    EXPECT_EQ(reply[0], x11_wire::kError);
    EXPECT_EQ(connection.sent, 6u);
    x11_connect::close(connection);
    EXPECT_EQ(connection.fd, -1);
}

TEST(X11Connect, ADisplayWithNoServerIsNone) {
    int screen = -1;
    uint32_t root = 0;
    // (No host by name: a test reaches nothing past this machine.)
    for (const char* name : {":2147483647", "unix/:2147483646", "/nonexistent/xdgtest-socket", "127.0.0.1:59535",
                             "decnet/host:0", ""}) {
        x11_connect::Connection connection = x11_connect::open(name, {libraries::nowMs() + 2000, -1}, &screen, &root);
        EXPECT_EQ(connection.fd, -1) << name;
    }
}

}  // namespace
