// The library's own X connection against a real X server (Xvfb, started
// here where it is installed): the setup, the requests of formats/x11_wire.h
// and the replies read back, in this machine's byte order, whichever it is
// (an emulated big-endian build speaks big-endian to the host's server).
#include "sources/x11_connect.h"

#include <gtest/gtest.h>

#include <fcntl.h>
#include <poll.h>
#include <signal.h>
#include <stdio.h>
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
    explicit Xvfb(bool overTcp = false) {
        if (access("/usr/bin/Xvfb", X_OK) != 0) return;
        int pipe[2];
        if (::pipe(pipe) != 0) return;
        pid_ = fork();
        if (pid_ == 0) {
            dup2(pipe[1], 9);
            const int null = ::open("/dev/null", O_WRONLY);
            dup2(null, 1);
            dup2(null, 2);
            execl("/usr/bin/Xvfb", "Xvfb", "-displayfd", "9", overTcp ? "-listen" : "-nolisten", "tcp", "-screen", "0",
                  "64x64x24", static_cast<char*>(nullptr));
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

// The display's number, from its name.
std::string number(const std::string& name) { return name.substr(name.find(':') + 1); }

int64_t inTenSeconds() { return libraries::nowMs() + 10000; }

// A TCP server reached by every name of this machine's loopback that libxcb
// takes: a host, an address other than 127.0.0.1 (so that the entry is
// chosen by the peer's address), IPv6's in brackets, and the protocols.
TEST(X11Connect, ReachesAServerOverTcpByEachName) {
    const Xvfb server(true);
    if (server.name().empty()) GTEST_SKIP() << "no Xvfb here";
    const std::string n = number(server.name());
    for (const std::string& name : {"localhost:" + n, "127.0.0.1:" + n, "127.0.0.2:" + n + ".0", "tcp/:" + n,
                                    "inet/127.0.0.1:" + n, "[::1]:" + n, "inet6/[::1]:" + n}) {
        int screen = -1;
        uint32_t root = 0;
        x11_connect::Connection connection = x11_connect::open(name.c_str(), {inTenSeconds(), -1}, &screen, &root);
        if (connection.fd < 0 && name.find("::1") != std::string::npos) {
            fprintf(stderr, "(no IPv6 loopback here: %s not tried)\n", name.c_str());
            continue;
        }
        EXPECT_GE(connection.fd, 0) << name;
        EXPECT_NE(root, 0u) << name;
        x11_connect::close(connection);
    }
}

// An Xauthority file of one entry for this host's display `number`.
std::string oneEntry(const std::string& number, const std::string& name, const std::string& data) {
    char host[256] = {};
    gethostname(host, sizeof host - 1);
    std::string file;
    auto field = [&](const std::string& bytes) {
        file += static_cast<char>(bytes.size() >> 8);
        file += static_cast<char>(bytes.size() & 0xFF);
        file += bytes;
    };
    file += '\x01';  // FamilyLocal, 256, big-endian
    file += '\x00';
    field(host);
    field(number);
    field(name);
    field(data);
    return file;
}

// The Xauthority file as XAUTHORITY names it: an XDM-AUTHORIZATION-1 entry
// leaves the display as one with no server; a name longer than a path can
// be, or a file with a cookie the server does not ask for, is let through
// (Xvfb takes any client).
TEST(X11Connect, TheXauthorityAsTheEntryFound) {
    const Xvfb server;
    if (server.name().empty()) GTEST_SKIP() << "no Xvfb here";
    const std::string n = number(server.name());
    char pattern[] = "/tmp/xdgtest-xauthority.XXXXXX";
    const int fd = mkstemp(pattern);
    ASSERT_GE(fd, 0);
    close(fd);
    auto writeFile = [&](const std::string& bytes) {
        FILE* const out = fopen(pattern, "wb");
        ASSERT_NE(out, nullptr);
        fwrite(bytes.data(), 1, bytes.size(), out);
        fclose(out);
    };
    const char* const was = getenv("XAUTHORITY");
    const std::string saved = was != nullptr ? was : "";
    struct Case {
        const char* what;
        std::string file;  // empty: XAUTHORITY too long instead
        bool connects;
    };
    const Case cases[] = {
        {"an XDM-AUTHORIZATION-1 entry", oneEntry(n, "XDM-AUTHORIZATION-1", std::string(16, '\x11')), false},
        {"a cookie the server does not ask for", oneEntry(n, "MIT-MAGIC-COOKIE-1", std::string(16, '\x22')), true},
        {"XAUTHORITY longer than a path", "", true},
    };
    for (const Case& c : cases) {
        if (c.file.empty()) {
            setenv("XAUTHORITY", std::string(5000, 'x').c_str(), 1);
        } else {
            writeFile(c.file);
            setenv("XAUTHORITY", pattern, 1);
        }
        int screen = -1;
        uint32_t root = 0;
        x11_connect::Connection connection =
            x11_connect::open(server.name().c_str(), {inTenSeconds(), -1}, &screen, &root);
        EXPECT_EQ(connection.fd >= 0, c.connects) << c.what;
        x11_connect::close(connection);
    }
    if (was != nullptr) {
        setenv("XAUTHORITY", saved.c_str(), 1);
    } else {
        unsetenv("XAUTHORITY");
    }
    unlink(pattern);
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
