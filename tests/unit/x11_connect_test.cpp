// The library's own X connection against a real X server (Xvfb, started
// here where it is installed): the setup, the requests of formats/x11_wire.h
// and the replies read back, in this machine's byte order, whichever it is
// (an emulated big-endian build speaks big-endian to the host's server).
#include "sources/x11_connect.h"

#include <gtest/gtest.h>

#include <fcntl.h>
#include <arpa/inet.h>
#include <netinet/in.h>
#include <poll.h>
#include <signal.h>
#include <stdio.h>
#include <stdlib.h>
#include <sys/eventfd.h>
#include <sys/socket.h>
#include <sys/un.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cstring>
#include <initializer_list>
#include <string>
#include <thread>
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

// The display's number, from its name.
std::string number(const std::string& name) { return name.substr(name.find(':') + 1); }

int64_t inTenSeconds() { return libraries::nowMs() + 10000; }

// A display over TCP on loopback alone: listeners on 127.0.0.1, 127.0.0.2
// and [::1] (where there is one) at port 6000 + number(), each connection
// forwarded to the server's local socket until either side ends.  (The server itself listens on no TCP port: nothing here is reachable
// from past this machine.)
class LoopbackDisplay {
public:
    explicit LoopbackDisplay(const std::string& target) : target_(target) {
        for (int display = 150; display < 250 && count_ == 0; ++display) {
            const uint16_t port = static_cast<uint16_t>(6000 + display);
            sockaddr_in v4 = {};
            v4.sin_family = AF_INET;
            v4.sin_port = htons(port);
            sockaddr_in6 v6 = {};
            v6.sin6_family = AF_INET6;
            v6.sin6_port = htons(port);
            v6.sin6_addr = in6addr_loopback;
            const char* const addresses[] = {"127.0.0.1", "127.0.0.2"};
            bool all = true;
            for (const char* address : addresses) {
                inet_pton(AF_INET, address, &v4.sin_addr);
                all = all && listenOn(AF_INET, reinterpret_cast<sockaddr*>(&v4), sizeof v4);
            }
            if (all) {
                ipv6_ = listenOn(AF_INET6, reinterpret_cast<sockaddr*>(&v6), sizeof v6);
                number_ = std::to_string(display);
                break;
            }
            for (int i = 0; i < count_; ++i) close(listeners_[i]);
            count_ = 0;
        }
        stop_ = eventfd(0, EFD_CLOEXEC);
        if (count_ > 0) forwarder_ = std::thread([this] { forward(); });
    }
    ~LoopbackDisplay() {
        const uint64_t one = 1;
        if (write(stop_, &one, sizeof one) < 0) {
        }
        if (forwarder_.joinable()) forwarder_.join();
        for (std::thread& splicer : splicers_) splicer.join();
        for (int i = 0; i < count_; ++i) close(listeners_[i]);
        close(stop_);
    }
    LoopbackDisplay(const LoopbackDisplay&) = delete;
    LoopbackDisplay& operator=(const LoopbackDisplay&) = delete;
    const std::string& number() const { return number_; }
    bool ipv6() const { return ipv6_; }

private:
    bool listenOn(int family, const sockaddr* address, socklen_t size) {
        const int fd = socket(family, SOCK_STREAM | SOCK_CLOEXEC, 0);
        if (fd < 0) return false;
        const int on = 1;
        setsockopt(fd, SOL_SOCKET, SO_REUSEADDR, &on, sizeof on);
        if (family == AF_INET6) setsockopt(fd, IPPROTO_IPV6, IPV6_V6ONLY, &on, sizeof on);
        if (bind(fd, address, size) != 0 || listen(fd, 4) != 0) {
            close(fd);
            return false;
        }
        listeners_[count_++] = fd;
        return true;
    }
    void forward() {
        for (;;) {
            pollfd waits[4] = {{stop_, POLLIN, 0}};
            for (int i = 0; i < count_; ++i) waits[i + 1] = {listeners_[i], POLLIN, 0};
            if (poll(waits, static_cast<nfds_t>(count_ + 1), -1) <= 0 || waits[0].revents != 0) return;
            for (int i = 0; i < count_; ++i) {
                if (waits[i + 1].revents == 0) continue;
                const int client = accept4(listeners_[i], nullptr, nullptr, SOCK_CLOEXEC);
                if (client < 0) continue;
                sockaddr_un local = {};
                local.sun_family = AF_UNIX;
                snprintf(local.sun_path, sizeof local.sun_path, "/tmp/.X11-unix/X%s", target_.c_str());
                const int server = socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0);
                if (server < 0 || connect(server, reinterpret_cast<sockaddr*>(&local), sizeof local) != 0) {
                    if (server >= 0) close(server);
                    close(client);
                    continue;
                }
                // Each connection on a thread of its own: several may be open at once.
                splicers_.emplace_back([this, client, server] {
                    splice(client, server);
                    close(server);
                    close(client);
                });
            }
        }
    }
    // Both ways, until either side ends or the forwarder is stopped.
    void splice(int a, int b) {
        char buffer[65536];
        for (;;) {
            pollfd waits[3] = {{a, POLLIN, 0}, {b, POLLIN, 0}, {stop_, POLLIN, 0}};
            if (poll(waits, 3, -1) <= 0 || waits[2].revents != 0) return;
            for (int side = 0; side < 2; ++side) {
                if (waits[side].revents == 0) continue;
                const ssize_t got = read(waits[side].fd, buffer, sizeof buffer);
                if (got <= 0 || send(waits[1 - side].fd, buffer, static_cast<size_t>(got), MSG_NOSIGNAL) != got) return;
            }
        }
    }

    std::string target_;
    std::string number_;
    int listeners_[3] = {-1, -1, -1};
    int count_ = 0;
    bool ipv6_ = false;
    int stop_ = -1;
    std::thread forwarder_;
    std::vector<std::thread> splicers_;  // the forwarder's alone, until it is joined
};

// A server reached over TCP by every name of this machine's loopback that
// libxcb takes: a host, an address other than 127.0.0.1 (so that the entry
// is chosen by the peer's address), IPv6's in brackets, and the protocols.
TEST(X11Connect, ReachesAServerOverTcpByEachName) {
    const Xvfb server;
    if (server.name().empty()) GTEST_SKIP() << "no Xvfb here";
    const LoopbackDisplay display(number(server.name()));
    if (display.number().empty()) GTEST_SKIP() << "no free port on loopback";
    const std::string n = display.number();
    std::vector<std::string> names = {"localhost:" + n, "127.0.0.1:" + n, "127.0.0.2:" + n + ".0", "tcp/:" + n,
                                      "inet/127.0.0.1:" + n};
    if (display.ipv6()) {
        names.push_back("[::1]:" + n);
        names.push_back("inet6/[::1]:" + n);
    }
    // Each connection is closed once the next is made: Xvfb was seen to drop
    // a connection that came just as another one ended.
    x11_connect::Connection previous = {-1, 0, nullptr, 0, 0};
    for (const std::string& name : names) {
        int screen = -1;
        uint32_t root = 0;
        x11_connect::Connection connection = x11_connect::open(name.c_str(), {inTenSeconds(), -1}, &screen, &root);
        EXPECT_GE(connection.fd, 0) << name;
        EXPECT_NE(root, 0u) << name;
        x11_connect::close(previous);
        previous = connection;
    }
    x11_connect::close(previous);
}

// One Xauthority entry: its family (big-endian, as the file has it), its
// address, the display's number, and the authorization's name and data.
std::string entry(uint16_t family, const std::string& address, const std::string& number, const std::string& name,
                  const std::string& data) {
    std::string file;
    auto field = [&](const std::string& bytes) {
        file += static_cast<char>(bytes.size() >> 8);
        file += static_cast<char>(bytes.size() & 0xFF);
        file += bytes;
    };
    file += static_cast<char>(family >> 8);
    file += static_cast<char>(family & 0xFF);
    field(address);
    field(number);
    field(name);
    field(data);
    return file;
}

// An Xauthority file of one entry for this host's display `number`.
std::string oneEntry(const std::string& number, const std::string& name, const std::string& data) {
    char host[256] = {};
    gethostname(host, sizeof host - 1);
    return entry(256, host, number, name, data);  // FamilyLocal
}

void writeFile(const char* path, const std::string& bytes) {
    FILE* const out = fopen(path, "wb");
    ASSERT_NE(out, nullptr) << path;
    fwrite(bytes.data(), 1, bytes.size(), out);
    fclose(out);
}

// XAUTHORITY naming a file of the test's own, as it was again at the end.
class XauthorityFile {
public:
    XauthorityFile() {
        const int fd = mkstemp(path_);
        if (fd >= 0) close(fd);
        const char* const was = getenv("XAUTHORITY");
        had_ = was != nullptr;
        if (had_) saved_ = was;
        setenv("XAUTHORITY", path_, 1);
    }
    ~XauthorityFile() {
        if (had_) {
            setenv("XAUTHORITY", saved_.c_str(), 1);
        } else {
            unsetenv("XAUTHORITY");
        }
        unlink(path_);
    }
    XauthorityFile(const XauthorityFile&) = delete;
    XauthorityFile& operator=(const XauthorityFile&) = delete;
    void write(const std::string& bytes) const { writeFile(path_, bytes); }
    const char* path() const { return path_; }

private:
    char path_[32] = "/tmp/xdgtest-xauthority.XXXXXX";
    bool had_ = false;
    std::string saved_;
};

// The Xauthority file as XAUTHORITY names it: an XDM-AUTHORIZATION-1 entry
// leaves the display as one with no server; a name longer than a path can
// be, or a file with a cookie the server does not ask for, is let through
// (Xvfb takes any client).
TEST(X11Connect, TheXauthorityAsTheEntryFound) {
    const Xvfb server;
    if (server.name().empty()) GTEST_SKIP() << "no Xvfb here";
    const std::string n = number(server.name());
    const XauthorityFile xauthority;
    const char* const home = getenv("HOME");
    const std::string savedHome = home != nullptr ? home : "";
    struct Case {
        const char* what;
        std::string file;  // empty: no file, by a variable longer than a path
        const char* variable;  // the one that is too long, where the file is empty
        bool connects;
    };
    // (The XDM case last: its socket ends before its setup, and Xvfb was
    // seen to drop a connection that came just then; each other one is
    // closed once the next is made.)
    const Case cases[] = {
        {"a cookie the server does not ask for", oneEntry(n, "MIT-MAGIC-COOKIE-1", std::string(16, '\x22')),
         nullptr, true},
        {"XAUTHORITY longer than a path", "", "XAUTHORITY", true},
        // (Cut short to the path's room, it would name a file with an entry
        // that leaves the display with no connection.)
        {"no XAUTHORITY, and HOME longer than a path", "", "HOME", true},
        {"an XDM-AUTHORIZATION-1 entry", oneEntry(n, "XDM-AUTHORIZATION-1", std::string(16, '\x11')), nullptr,
         false},
    };
    char folder[] = "/tmp/xdgtest-home.XXXXXX";
    ASSERT_NE(mkdtemp(folder), nullptr);
    const std::string cutShort = std::string(folder) + "/.Xau";
    writeFile(cutShort.c_str(), oneEntry(n, "XDM-AUTHORIZATION-1", std::string(16, '\x11')));
    // HOME and "/.Xau" fill 4,095 bytes, the room of a path's 4,096 but its end.
    std::string longHome = folder;
    longHome.append(4095 - strlen("/.Xau") - longHome.size(), '/');
    x11_connect::Connection previous = {-1, 0, nullptr, 0, 0};
    for (const Case& c : cases) {
        setenv("XAUTHORITY", xauthority.path(), 1);
        if (c.file.empty() && strcmp(c.variable, "HOME") == 0) {
            unsetenv("XAUTHORITY");
            setenv("HOME", longHome.c_str(), 1);
        } else if (c.file.empty()) {
            setenv(c.variable, std::string(5000, 'x').c_str(), 1);
        } else {
            xauthority.write(c.file);
        }
        int screen = -1;
        uint32_t root = 0;
        x11_connect::Connection connection =
            x11_connect::open(server.name().c_str(), {inTenSeconds(), -1}, &screen, &root);
        EXPECT_EQ(connection.fd >= 0, c.connects) << c.what;
        x11_connect::close(previous);
        previous = connection;
        if (home != nullptr) setenv("HOME", savedHome.c_str(), 1);
    }
    x11_connect::close(previous);
    unlink(cutShort.c_str());
    rmdir(folder);
}

// The entry is the one for the peer's address: an XDM-AUTHORIZATION-1
// entry for 127.0.0.2 alone (which the library never sends) leaves that
// address with no connection, and 127.0.0.1, this host's own entry (none
// here), connects; an IPv6 socket's peer as an IPv4-mapped address counts
// as that IPv4 address.
TEST(X11Connect, TheXauthorityEntryIsTheOneForThePeersAddress) {
    const Xvfb server;
    if (server.name().empty()) GTEST_SKIP() << "no Xvfb here";
    const LoopbackDisplay display(number(server.name()));
    if (display.number().empty()) GTEST_SKIP() << "no free port on loopback";
    const std::string n = display.number();
    const XauthorityFile xauthority;
    xauthority.write(entry(0, std::string("\x7f\x00\x00\x02", 4), n, "XDM-AUTHORIZATION-1",
                           std::string(16, '\x11')));  // FamilyInternet
    struct Case {
        std::string name;
        bool connects;
    };
    const Case cases[] = {
        {"127.0.0.1:" + n, true},
        {"[::ffff:127.0.0.1]:" + n, true},
        {"[::ffff:127.0.0.2]:" + n, false},
        {"127.0.0.2:" + n, false},
    };
    x11_connect::Connection previous = {-1, 0, nullptr, 0, 0};
    for (const Case& c : cases) {
        int screen = -1;
        uint32_t root = 0;
        x11_connect::Connection connection = x11_connect::open(c.name.c_str(), {inTenSeconds(), -1}, &screen, &root);
        EXPECT_EQ(connection.fd >= 0, c.connects) << c.name;
        x11_connect::close(previous);
        previous = connection;
        // Xvfb was seen to drop a connection that came just as one ended
        // before its setup (as one does where the entry is refused).
        if (connection.fd < 0) poll(nullptr, 0, 200);
    }
    x11_connect::close(previous);
}

// A local socket, as DISPLAY names it by its path, of a test's own.
class LocalSocket {
public:
    LocalSocket() {
        char folder[] = "/tmp/xdgtest-socket.XXXXXX";
        if (mkdtemp(folder) == nullptr) return;
        folder_ = folder;
        path_ = folder_ + "/X0";
        fd_ = socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0);
        address_.sun_family = AF_UNIX;
        snprintf(address_.sun_path, sizeof address_.sun_path, "%s", path_.c_str());
        if (bind(fd_, reinterpret_cast<sockaddr*>(&address_), sizeof address_) != 0) path_.clear();
    }
    ~LocalSocket() {
        for (const int client : clients_) close(client);
        if (fd_ >= 0) close(fd_);
        unlink(path_.c_str());
        rmdir(folder_.c_str());
    }
    LocalSocket(const LocalSocket&) = delete;
    LocalSocket& operator=(const LocalSocket&) = delete;
    const std::string& path() const { return path_; }
    int fd() const { return fd_; }
    // Connections that fill the listener's queue, which nothing accepts:
    // the next one cannot be taken.
    bool fill() {
        if (listen(fd_, 0) != 0) return false;
        for (int i = 0; i < 16; ++i) {
            const int client = socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC | SOCK_NONBLOCK, 0);
            if (connect(client, reinterpret_cast<const sockaddr*>(&address_), sizeof address_) != 0) {
                const bool full = errno == EAGAIN;
                close(client);
                return full;
            }
            clients_.push_back(client);
        }
        return false;
    }

private:
    std::string folder_;
    std::string path_;
    sockaddr_un address_ = {};
    int fd_ = -1;
    std::vector<int> clients_;
};

// A socket that takes no connection gives none: a socket's file that
// nothing listens on, at once; a listener whose queue stays full, by the
// deadline, or as soon as the caller gives up.
TEST(X11Connect, ASocketThatTakesNoConnectionIsNone) {
    int screen = -1;
    uint32_t root = 0;
    {
        const LocalSocket refusing;
        ASSERT_FALSE(refusing.path().empty());
        const x11_connect::Connection connection =
            x11_connect::open(refusing.path().c_str(), {inTenSeconds(), -1}, &screen, &root);
        EXPECT_EQ(connection.fd, -1);
    }
    LocalSocket full;
    ASSERT_FALSE(full.path().empty());
    if (!full.fill()) GTEST_SKIP() << "a listener's queue does not fill here";
    int64_t start = libraries::nowMs();
    x11_connect::Connection connection =
        x11_connect::open(full.path().c_str(), {start + 300, -1}, &screen, &root);
    EXPECT_EQ(connection.fd, -1) << "by the deadline";
    EXPECT_GE(libraries::nowMs() - start, 300) << "not tried again until the deadline";
    const int cancel = eventfd(1, EFD_CLOEXEC);
    start = libraries::nowMs();
    connection = x11_connect::open(full.path().c_str(), {libraries::nowMs() + 60000, cancel}, &screen, &root);
    EXPECT_EQ(connection.fd, -1) << "given up";
    EXPECT_LT(libraries::nowMs() - start, 30000) << "the caller's giving up was not seen";
    close(cancel);
}

// A server that sends the head of its setup reply, then less of its body
// than the head says, and ends: no connection.
TEST(X11Connect, ASetupReplyCutShortInItsBodyIsNone) {
    LocalSocket socket;
    ASSERT_FALSE(socket.path().empty());
    ASSERT_EQ(listen(socket.fd(), 1), 0);
    std::thread server([&socket] {
        const int client = accept4(socket.fd(), nullptr, nullptr, SOCK_CLOEXEC);
        if (client < 0) return;
        unsigned char request[64];
        pollfd ready = {client, POLLIN, 0};
        if (poll(&ready, 1, 10000) <= 0 || read(client, request, sizeof request) < 12) {
            close(client);
            return;
        }
        // Accepted, protocol 11.0, 100 units of 4 bytes to come, in the byte
        // order the client named; then 20 of those 400 bytes.
        const bool big = request[0] == 'B';
        unsigned char reply[8 + 20] = {1, 0, 0, 11, 0, 0, 0, 100};
        if (!big) {
            reply[2] = 11;
            reply[3] = 0;
            reply[6] = 100;
            reply[7] = 0;
        }
        if (write(client, reply, sizeof reply) < 0) {
        }
        close(client);
    });
    int screen = -1;
    uint32_t root = 0;
    const x11_connect::Connection connection =
        x11_connect::open(socket.path().c_str(), {inTenSeconds(), -1}, &screen, &root);
    EXPECT_EQ(connection.fd, -1);
    server.join();
}

// A reply larger than the room a connection keeps is read whole, and the
// room it took is given back once it is read.
TEST(X11Connect, TheRoomOfALargeReplyIsGivenBack) {
    const Xvfb server;
    if (server.name().empty()) GTEST_SKIP() << "no Xvfb here";
    int screen = -1;
    uint32_t root = 0;
    x11_connect::Connection connection = x11_connect::open(server.name().c_str(), {inTenSeconds(), -1}, &screen, &root);
    ASSERT_GE(connection.fd, 0);
    unsigned char small[x11_wire::kMaxRequest];
    std::vector<unsigned char> reply =
        replyTo(connection, small, x11_wire::internAtom("_XDGTEST_LARGE", 14, small));
    const uint32_t property = x11_wire::card32At(reply.data(), x11_wire::kReplyAtom);
    // ChangeProperty (18), Replace, of 96 KiB of STRING (31) on the root,
    // written here whole (the library's send gives up where the socket's
    // buffer is full, as a request of its own never fills it).
    constexpr uint32_t kBytes = 96 * 1024;
    std::vector<unsigned char> change(24 + kBytes);
    x11_wire::request(18, change.size(), {root, property, 31, 0, kBytes}, change.data());
    change[16] = 8;  // the format, a byte
    memset(change.data() + 24, 'x', kBytes);
    for (size_t done = 0; done < change.size();) {
        pollfd writable = {connection.fd, POLLOUT, 0};
        ASSERT_GT(poll(&writable, 1, 10000), 0);
        const ssize_t sent = ::send(connection.fd, change.data() + done, change.size() - done, MSG_NOSIGNAL);
        ASSERT_TRUE(sent > 0 || errno == EAGAIN || errno == EINTR);
        if (sent > 0) done += static_cast<size_t>(sent);
    }
    ++connection.sent;
    reply = replyTo(connection, small, x11_wire::getProperty(root, property, 31, 0, kBytes / 4, small));
    ASSERT_EQ(reply.size(), x11_wire::kPacketSize + kBytes);
    EXPECT_EQ(x11_wire::card32At(reply.data(), x11_wire::kPropertyValueLength), kBytes);
    EXPECT_EQ(reply.back(), 'x');
    EXPECT_LE(connection.inRoom, x11_connect::kKeptRoom) << "the large reply's room was kept";
    x11_connect::close(connection);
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
