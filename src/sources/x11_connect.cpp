#include "sources/x11_connect.h"

#include <errno.h>
#include <fcntl.h>
#include <netdb.h>
#include <netinet/in.h>
#include <netinet/tcp.h>
#include <poll.h>
#include <stdio.h>
#include <stdlib.h>
#include <string.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/un.h>
#include <unistd.h>

#include "formats/x11_display.h"
#include "formats/x11_setup.h"
#include "formats/x11_wire.h"
#include "formats/xauthority.h"
#include "platform/files.h"
#include "platform/libraries.h"

namespace x11_connect {
namespace {

using libraries::nowMs;

constexpr const char* kXdmName = "XDM-AUTHORIZATION-1";
constexpr const char* kCookieName = "MIT-MAGIC-COOKIE-1";

// Waits until `fd` is ready for `events`: false where the deadline passed or
// the cancel descriptor became readable first.
bool ready(int fd, short events, const Bounds& bounds) {
    for (;;) {
        const int64_t left = bounds.deadlineMs - nowMs();
        if (left <= 0) return false;
        pollfd waits[2] = {{fd, events, 0}, {bounds.cancelFd, POLLIN, 0}};
        const int count = poll(waits, 2, static_cast<int>(left));
        if (count < 0 && errno != EINTR) return false;
        if (count <= 0) continue;
        if (waits[1].revents != 0) return false;
        if (waits[0].revents != 0) return true;
    }
}

// Whether the deadline has passed or the caller has given up, now.
bool givenUp(const Bounds& bounds) {
    pollfd cancel = {bounds.cancelFd, POLLIN, 0};
    return nowMs() >= bounds.deadlineMs || poll(&cancel, 1, 0) != 0;
}

// Connects the non-blocking socket `fd` by the deadline.
bool connectBy(int fd, const sockaddr* address, socklen_t size, const Bounds& bounds) {
    for (;;) {
        if (connect(fd, address, size) == 0) return true;
        if (errno == EINTR) continue;
        if (errno == EINPROGRESS) {
            int error = 0;
            socklen_t length = sizeof error;
            return ready(fd, POLLOUT, bounds) && getsockopt(fd, SOL_SOCKET, SO_ERROR, &error, &length) == 0 &&
                   error == 0;
        }
        // A local listener whose queue is full: tried again, until the deadline.
        if (errno != EAGAIN || givenUp(bounds)) return false;
        pollfd cancel = {bounds.cancelFd, POLLIN, 0};
        if (poll(&cancel, 1, 10) != 0) return false;
    }
}

bool connectUnix(int fd, const char* path, bool abstract, const Bounds& bounds) {
    sockaddr_un address = {};
    address.sun_family = AF_UNIX;
    const size_t length = strlen(path);
    const size_t offset = abstract ? 1 : 0;  // an abstract name starts with a NUL
    if (offset + length >= sizeof address.sun_path) return false;
    memcpy(address.sun_path + offset, path, length);
    const auto size = static_cast<socklen_t>(offsetof(sockaddr_un, sun_path) + offset + length + (abstract ? 0 : 1));
    return connectBy(fd, reinterpret_cast<sockaddr*>(&address), size, bounds);
}

// A socket connected to the server, as libxcb connects: a local display
// (no host) by its abstract socket, else by its file; a host over TCP, by
// the first of its addresses that answers.  Non-blocking, as libxcb keeps
// it.  -1 where none.
int connectTo(const char* host, int number, const Bounds& bounds) {
    const int on = 1;
    if (host[0] == '\0') {
        char path[64];
        snprintf(path, sizeof path, "/tmp/.X11-unix/X%d", number);
        const bool kinds[] = {true, false};
        for (const bool abstract : kinds) {
            const int fd = socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC | SOCK_NONBLOCK, 0);
            if (fd < 0) return -1;
            int buffer = 0;
            socklen_t size = sizeof buffer;
            if (getsockopt(fd, SOL_SOCKET, SO_SNDBUF, &buffer, &size) == 0 && buffer < 64 * 1024) {
                buffer = 64 * 1024;  // as libxcb asks, for large requests
                setsockopt(fd, SOL_SOCKET, SO_SNDBUF, &buffer, sizeof buffer);
            }
            if (connectUnix(fd, path, abstract, bounds)) return fd;
            ::close(fd);
        }
        return -1;
    }
    // The port as libxcb computes it, in 16 bits (a number near INT_MAX
    // would overflow as a signed sum).
    char port[16];
    snprintf(port, sizeof port, "%u", static_cast<unsigned short>(6000u + static_cast<unsigned>(number)));
    addrinfo hints = {};
    hints.ai_flags = AI_NUMERICSERV;
    hints.ai_family = AF_UNSPEC;
    hints.ai_socktype = SOCK_STREAM;
    addrinfo* found = nullptr;
    if (getaddrinfo(host, port, &hints, &found) != 0) return -1;
    int fd = -1;
    for (addrinfo* at = found; at != nullptr && fd < 0; at = at->ai_next) {
        fd = socket(at->ai_family, at->ai_socktype | SOCK_CLOEXEC | SOCK_NONBLOCK, at->ai_protocol);
        if (fd < 0) continue;
        setsockopt(fd, IPPROTO_TCP, TCP_NODELAY, &on, sizeof on);
        setsockopt(fd, SOL_SOCKET, SO_KEEPALIVE, &on, sizeof on);
        if (!connectBy(fd, at->ai_addr, at->ai_addrlen, bounds)) {
            ::close(fd);
            fd = -1;
        }
    }
    freeaddrinfo(found);
    return fd;
}

// The user's Xauthority file, found as libXau finds it (XAUTHORITY, else
// ~/.Xauthority), read whole where it is a regular file of at most
// xauthority::kMaxFileSize bytes: a FIFO would hold a blocking open for
// ever, and a file of gigabytes its reading.  *usable says whether it was
// (a missing file is: there is nothing to read).
struct Xauthority {
    char* bytes;  // malloc's memory; null: none
    size_t size;
    bool usable;
};

Xauthority readXauthority() {
    Xauthority file = {nullptr, 0, true};
    const char* const named = getenv("XAUTHORITY");
    char path[4096];
    if (named != nullptr) {
        if (strlen(named) >= sizeof path) {
            file.usable = false;
            return file;
        }
        strcpy(path, named);
    } else {
        const char* const home = getenv("HOME");
        if (home == nullptr || snprintf(path, sizeof path, "%s/.Xauthority", home) >= static_cast<int>(sizeof path)) {
            return file;  // libXau finds no file either
        }
    }
    struct stat st;
    if (stat(path, &st) != 0) return file;
    file.bytes = files::read(path, xauthority::kMaxFileSize, &file.size);
    file.usable = file.bytes != nullptr;
    return file;
}

// The Xauthority entry libxcb would send over `fd` for display `number`, as
// libXau chooses it: by the peer's address (this host's name where the peer
// is this machine, or a local socket) and the display's number, of
// XDM-AUTHORIZATION-1 or MIT-MAGIC-COOKIE-1, in libxcb's order.  Its fields
// point into `file`.
bool entryFor(const Xauthority& file, int fd, int number, xauthority::Entry* entry) {
    if (file.bytes == nullptr) return false;
    sockaddr_storage peer = {};
    socklen_t peerLength = sizeof peer;
    if (getpeername(fd, reinterpret_cast<sockaddr*>(&peer), &peerLength) != 0) return false;
    uint16_t family = xauthority::kFamilyLocal;
    const void* address = nullptr;
    size_t addressLength = 0;
    if (peer.ss_family == AF_INET6) {
        const auto* const in6 = &reinterpret_cast<const sockaddr_in6*>(&peer)->sin6_addr;
        if (IN6_IS_ADDR_V4MAPPED(in6)) {
            const char* const v4 = reinterpret_cast<const char*>(in6) + 12;
            const unsigned char loopback[] = {127, 0, 0, 1};
            if (memcmp(v4, loopback, 4) != 0) {
                family = xauthority::kFamilyInternet;
                address = v4;
                addressLength = 4;
            }
        } else if (!IN6_IS_ADDR_LOOPBACK(in6)) {
            family = xauthority::kFamilyInternet6;
            address = in6;
            addressLength = 16;
        }
    } else if (peer.ss_family == AF_INET) {
        const auto* const in = &reinterpret_cast<const sockaddr_in*>(&peer)->sin_addr;
        if (in->s_addr != htonl(INADDR_LOOPBACK)) {
            family = xauthority::kFamilyInternet;
            address = in;
            addressLength = 4;
        }
    } else if (peer.ss_family != AF_UNIX) {
        return false;
    }
    char hostName[256];
    if (family == xauthority::kFamilyLocal) {
        if (gethostname(hostName, sizeof hostName) != 0) return false;
        hostName[sizeof hostName - 1] = '\0';
        address = hostName;
        addressLength = strlen(hostName);
    }
    char numberText[16];
    const int numberLength = snprintf(numberText, sizeof numberText, "%d", number);
    static constexpr const char* kNames[] = {kXdmName, kCookieName};
    const xauthority::Wanted wanted = {family, address, addressLength, numberText,
                                       static_cast<size_t>(numberLength), kNames, 2};
    return xauthority::best(reinterpret_cast<const unsigned char*>(file.bytes), file.size, wanted, entry);
}

// Writes it all; with bounds, on a non-blocking socket, by the deadline.
bool writeAll(int fd, const unsigned char* data, size_t length, const Bounds* bounds) {
    while (length > 0) {
        const ssize_t sent = send(fd, data, length, MSG_NOSIGNAL);
        if (sent < 0 && errno == EINTR) continue;
        if (sent < 0 && errno == EAGAIN && bounds != nullptr && ready(fd, POLLOUT, *bounds)) continue;
        if (sent <= 0) return false;
        data += sent;
        length -= static_cast<size_t>(sent);
    }
    return true;
}

bool readAll(int fd, unsigned char* into, size_t length, const Bounds& bounds) {
    while (length > 0) {
        const ssize_t got = recv(fd, into, length, 0);
        if (got < 0 && errno == EINTR) continue;
        if (got < 0 && errno == EAGAIN && ready(fd, POLLIN, bounds)) continue;
        if (got <= 0) return false;
        into += got;
        length -= static_cast<size_t>(got);
    }
    return true;
}

// The server's whole reply to a setup request carrying `entry`'s
// authorisation (null: none), in malloc's memory, or null where the server
// ended or failed first, or the bounds ran out.
unsigned char* setUp(int fd, const xauthority::Entry* entry, const Bounds& bounds, size_t* length) {
    const char* const name = entry != nullptr ? reinterpret_cast<const char*>(entry->name.bytes) : nullptr;
    const size_t nameLength = entry != nullptr ? entry->name.length : 0;
    const char* const data = entry != nullptr ? reinterpret_cast<const char*>(entry->data.bytes) : nullptr;
    const size_t dataLength = entry != nullptr ? entry->data.length : 0;
    const size_t requestLength = x11_setup::requestLength(nameLength, dataLength);
    auto* const request = static_cast<unsigned char*>(malloc(requestLength));
    const bool sent = request != nullptr && x11_setup::request(name, nameLength, data, dataLength, request) &&
                      writeAll(fd, request, requestLength, &bounds);
    free(request);
    unsigned char header[x11_setup::kReplyHeaderLength];
    if (!sent || !readAll(fd, header, sizeof header, bounds)) return nullptr;
    *length = x11_setup::replyLength(header);
    auto* const reply = static_cast<unsigned char*>(malloc(*length));
    if (reply == nullptr) return nullptr;
    memcpy(reply, header, sizeof header);
    if (!readAll(fd, reply + sizeof header, *length - sizeof header, bounds)) {
        free(reply);
        return nullptr;
    }
    return reply;
}

// A socket's path as DISPLAY: the file itself where it is a socket, else,
// where the name ends in ".S", the file before that, screen S.
// True where it names a socket; *path is then its path.
bool socketPath(const char* display, char* path, size_t room, int* screen) {
    const size_t length = strlen(display);
    if (length >= room) return false;
    memcpy(path, display, length + 1);
    *screen = 0;
    struct stat st;
    if (stat(path, &st) != 0) {
        char* const dot = strrchr(path, '.');
        if (dot == nullptr || dot[1] < '0' || dot[1] > '9') return false;
        const char* end = nullptr;
        if (!x11_display::number(dot + 1, &end, screen) || *end != '\0') return false;
        *dot = '\0';
        if (stat(path, &st) != 0) return false;
    }
    return S_ISSOCK(st.st_mode);
}

// A socket connected to the server `display` names, as libxcb connects (see
// connectTo), and in *number the display's number; -1 where there is none
// or it could not be reached.
int reach(const char* display, const Bounds& bounds, int* number, int* screen) {
    if (display[0] == '/') {
        char path[sizeof(sockaddr_un::sun_path)];
        if (!socketPath(display, path, sizeof path, screen)) return -1;
        *number = 0;
        const int fd = socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC | SOCK_NONBLOCK, 0);
        if (fd < 0) return -1;
        if (connectUnix(fd, path, false, bounds)) return fd;
        ::close(fd);
        return -1;
    }
    x11_display::Name name;
    if (!x11_display::parse(display, &name)) return -1;
    *number = name.number;
    *screen = name.screen;
    char host[256];
    if (x11_display::local(name)) {
        host[0] = '\0';
    } else if (x11_display::overTcp(name) && name.host.length < sizeof host) {
        // A host of none over TCP is this one; an IPv6 address may come in brackets.
        const char* text = name.host.text;
        size_t length = name.host.length;
        if (length >= 2 && text[0] == '[' && text[length - 1] == ']') {
            ++text;
            length -= 2;
        }
        if (length == 0) {
            strcpy(host, "localhost");
        } else {
            memcpy(host, text, length);
            host[length] = '\0';
        }
    } else {
        return -1;
    }
    return connectTo(host, name.number, bounds);
}

}  // namespace

Connection open(const char* display, const Bounds& bounds, int* screen, uint32_t* root) {
    Connection connection = {-1, 0, nullptr, 0, 0};
    int number = 0;
    const int server = reach(display, bounds, &number, screen);
    if (server < 0) return connection;
    const Xauthority file = readXauthority();
    xauthority::Entry entry;
    const bool found = file.usable && entryFor(file, server, number, &entry);
    // XDM-AUTHORIZATION-1 is computed with DES from the time and the
    // address, which the library does not do: such a display is left as
    // one with no server.
    const bool xdm = found && entry.name.length == strlen(kXdmName) &&
                     memcmp(entry.name.bytes, kXdmName, entry.name.length) == 0;
    size_t length = 0;
    unsigned char* const reply = xdm ? nullptr : setUp(server, found ? &entry : nullptr, bounds, &length);
    free(file.bytes);
    // Refused, ended, cut short or not holding together: its reason is
    // nobody's business, and nothing of it is read.
    if (reply != nullptr && x11_setup::rootOf(reply, length, *screen, root)) {
        connection.fd = server;
    } else {
        ::close(server);
    }
    free(reply);
    return connection;
}

bool send(Connection& connection, const unsigned char* request, size_t length) {
    // A server that does not read what it is sent is given up on: a request
    // is sent whole or not at all, and never waited for.
    for (size_t done = 0; done < length;) {
        const ssize_t sent = ::send(connection.fd, request + done, length - done, MSG_NOSIGNAL);
        if (sent < 0 && errno == EINTR) continue;
        if (sent <= 0) return false;
        done += static_cast<size_t>(sent);
    }
    ++connection.sent;
    return true;
}

Pumped pump(Connection& connection, uint64_t maxPacket, Take take, void* context) {
    size_t readThisPass = 0;
    for (;;) {
        // Room for the packet under way (its length known once its first
        // 32 bytes are in), or for more of them.
        uint64_t wanted = connection.inLength + kReadChunk;
        uint64_t whole = 0;
        const x11_wire::Split split = x11_wire::nextPacket(connection.in, connection.inLength, maxPacket, &whole);
        if (split == x11_wire::Split::kTooLong) return Pumped::kFailed;
        if (connection.inLength >= x11_wire::kPacketSize && whole > wanted) wanted = whole;
        if (wanted > connection.inRoom) {
            // (No more than maxPacket and a chunk: nextPacket() refused longer.)
            const auto room = static_cast<size_t>(wanted);
            auto* const grown = static_cast<unsigned char*>(realloc(connection.in, room));
            if (grown == nullptr) return Pumped::kFailed;
            connection.in = grown;
            connection.inRoom = room;
        }
        if (readThisPass >= kReadAPass) return Pumped::kMore;
        const ssize_t got = recv(connection.fd, connection.in + connection.inLength,
                                 connection.inRoom - connection.inLength, 0);
        if (got < 0 && errno == EINTR) continue;
        if (got < 0 && (errno == EAGAIN || errno == EWOULDBLOCK)) break;
        if (got <= 0) return Pumped::kFailed;  // ended, or failed
        connection.inLength += static_cast<size_t>(got);
        readThisPass += static_cast<size_t>(got);
        size_t at = 0;
        for (;;) {
            uint64_t length = 0;
            const x11_wire::Split next =
                x11_wire::nextPacket(connection.in + at, connection.inLength - at, maxPacket, &length);
            if (next == x11_wire::Split::kTooLong) return Pumped::kFailed;
            if (next == x11_wire::Split::kNeedMore) break;
            const unsigned char* const packet = connection.in + at;
            const uint64_t sequence = x11_wire::hasSequence(packet[0])
                                          ? x11_wire::widen(x11_wire::card16At(packet, x11_wire::kSequence),
                                                            connection.sent)
                                          : 0;
            take(context, packet, static_cast<size_t>(length), sequence);
            at += static_cast<size_t>(length);
        }
        memmove(connection.in, connection.in + at, connection.inLength - at);
        connection.inLength -= at;
    }
    // What a large reply made room for goes back once it is read.
    if (connection.inRoom > kKeptRoom && connection.inLength <= kKeptRoom) {
        if (auto* const shrunk = static_cast<unsigned char*>(realloc(connection.in, kKeptRoom))) {
            connection.in = shrunk;
            connection.inRoom = kKeptRoom;
        }
    }
    return Pumped::kDone;
}

void close(Connection& connection) {
    if (connection.fd >= 0) ::close(connection.fd);
    free(connection.in);
    connection = {-1, 0, nullptr, 0, 0};
}

}  // namespace x11_connect
