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
#include <sys/ioctl.h>
#include <sys/prctl.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/un.h>
#include <unistd.h>

#include "formats/x11_setup.h"
#include "formats/xauthority.h"
#include "platform/files.h"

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
// (no host, or "unix") by its abstract socket, else by its file; a host
// over TCP, by the first of its addresses that answers.  Non-blocking, as
// libxcb keeps it.  -1 where none, and *definite where no other way (libxcb's
// own) could reach it either: the deadline passed or the caller gave up.
int connectTo(const char* host, int number, const Bounds& bounds, bool* definite) {
    const int on = 1;
    *definite = false;
    if (host[0] == '\0' || strcmp(host, "unix") == 0) {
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
            close(fd);
        }
        *definite = givenUp(bounds);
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
            close(fd);
            fd = -1;
        }
    }
    freeaddrinfo(found);
    if (fd < 0) *definite = givenUp(bounds);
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

// What the feeding thread writes to its end of the pair.
struct Feed {
    int fd;
    const unsigned char* reply;
    size_t length;
};

// libxcb takes what it reads before its request is written for events, so
// the reply goes once the request has come (or the pair was shut down).
void* feed(void* argument) {
    const auto* const job = static_cast<const Feed*>(argument);
    prctl(PR_SET_NAME, "xdgdir-x11-feed", 0, 0, 0);
    pollfd ready = {job->fd, POLLIN, 0};
    while (poll(&ready, 1, -1) < 0 && errno == EINTR) {
    }
    writeAll(job->fd, job->reply, job->length, nullptr);
    return nullptr;
}

// libxcb's connection over `server`, whose setup `reply` the server has sent
// already; null where libxcb could not take it.  `server` is closed either
// way.
xcb_connection_t* handOver(const libraries::Xcb& xcb, const libraries::Threads& threads, int server,
                           const unsigned char* reply, size_t length) {
    int pair[2];
    if (socketpair(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0, pair) != 0) {
        close(server);
        return nullptr;
    }
    Feed fed = {pair[1], reply, length};
    pthread_t feeder;
    if (threads.create(&feeder, nullptr, feed, &fed) != 0) {
        close(pair[0]);
        close(pair[1]);
        close(server);
        return nullptr;
    }
    xcb_connection_t* connection = xcb.connectToFd(pair[0], nullptr);
    // Wakes the feeder where libxcb gave up before its request; where libxcb
    // read the reply, the feeder has written it all.
    shutdown(pair[1], SHUT_RDWR);
    threads.join(feeder, nullptr);
    close(pair[1]);
    // The server's socket, non-blocking as libxcb keeps its own, takes the
    // place of libxcb's end, close-on-exec as libxcb keeps it.  (dup3 does
    // not carry the flag over: it is set again with FIONBIO, rather than
    // fcntl, which 64-bit file offsets would take from a newer C library.)
    int nonBlocking = 1;
    const bool taken = xcb.connectionHasError(connection) == 0 &&
                       dup3(server, xcb.getFileDescriptor(connection), O_CLOEXEC) >= 0 &&
                       ioctl(xcb.getFileDescriptor(connection), FIONBIO, &nonBlocking) == 0;
    close(server);
    if (!taken) {
        xcb.disconnect(connection);  // closes libxcb's end, or is nothing for a connection in error
        connection = nullptr;
    }
    return connection;
}

// A display name that the library connects to as libxcb would:
// [host]:display[.screen], with no protocol, no socket's path and no IPv6
// address in brackets.
bool followed(const char* display) { return strchr(display, '/') == nullptr && strchr(display, '[') == nullptr; }

// libxcb's own connection, its setup reply checked as the library's own.
// Where the Xauthority file is no regular file of a size to read, libxcb is
// given no authorisation, so that it does not read the file itself.
xcb_connection_t* libxcbsOwn(const libraries::Xcb& xcb, const char* display, bool xauthorityUsable, int* screen,
                             uint32_t* root) {
    xcb_abi::AuthInfo none = {0, nullptr, 0, nullptr};
    xcb_connection_t* const connection =
        xauthorityUsable ? xcb.connect(display, screen) : xcb.connectToDisplayWithAuthInfo(display, &none, screen);
    if (xcb.connectionHasError(connection) != 0) return connection;
    const auto* const setup = static_cast<const unsigned char*>(xcb.getSetup(connection));
    // libxcb read the reply whole, as long as its header says.
    if (setup == nullptr || !x11_setup::rootOf(setup, x11_setup::replyLength(setup), *screen, root)) {
        xcb.disconnect(connection);
        return nullptr;
    }
    return connection;
}

xcb_connection_t* connect(const libraries::Xcb& xcb, const libraries::Threads& threads, const Xauthority& file,
                          const char* display, const Bounds& bounds, int* screen, uint32_t* root) {
    char* host = nullptr;
    int number = 0;
    if (!followed(display) || xcb.parseDisplay(display, &host, &number, screen) == 0) {
        return libxcbsOwn(xcb, display, file.usable, screen, root);
    }
    bool definite = false;
    const int server = connectTo(host, number, bounds, &definite);
    free(host);
    if (server < 0) return definite ? nullptr : libxcbsOwn(xcb, display, file.usable, screen, root);
    xauthority::Entry entry;
    const bool found = entryFor(file, server, number, &entry);
    if (found && entry.name.length == strlen(kXdmName) &&
        memcmp(entry.name.bytes, kXdmName, entry.name.length) == 0) {
        // XDM-AUTHORIZATION-1 is computed from the time and the address:
        // libxcb's own to make.
        close(server);
        return libxcbsOwn(xcb, display, file.usable, screen, root);
    }
    size_t length = 0;
    unsigned char* const reply = setUp(server, found ? &entry : nullptr, bounds, &length);
    xcb_connection_t* connection = nullptr;
    // Refused, ended, cut short or not holding together: its reason is
    // nobody's business, and nothing of it is read.
    if (reply != nullptr && x11_setup::rootOf(reply, length, *screen, root)) {
        connection = handOver(xcb, threads, server, reply, length);
    } else {
        close(server);
    }
    free(reply);
    return connection;
}

}  // namespace

xcb_connection_t* open(const libraries::Xcb& xcb, const libraries::Threads& threads, const char* display,
                       const Bounds& bounds, int* screen, uint32_t* root) {
    const Xauthority file = readXauthority();
    xcb_connection_t* const connection = connect(xcb, threads, file, display, bounds, screen, root);
    free(file.bytes);
    return connection;
}

}  // namespace x11_connect
