#include "sources/x11_probe.h"

#include <errno.h>
#include <netdb.h>
#include <netinet/in.h>
#include <stdio.h>
#include <stdlib.h>
#include <string.h>
#include <sys/socket.h>
#include <sys/un.h>
#include <unistd.h>

#include "formats/x11_setup.h"

namespace x11_probe {
namespace {

bool connectUnix(int fd, const char* path, bool abstract) {
    sockaddr_un address = {};
    address.sun_family = AF_UNIX;
    const size_t length = strlen(path);
    const size_t offset = abstract ? 1 : 0;  // an abstract name starts with a NUL
    if (offset + length >= sizeof address.sun_path) return false;
    memcpy(address.sun_path + offset, path, length);
    const auto size = static_cast<socklen_t>(offsetof(sockaddr_un, sun_path) + offset + length + (abstract ? 0 : 1));
    return connect(fd, reinterpret_cast<sockaddr*>(&address), size) == 0;
}

// A socket connected to the server, as libxcb connects: a local display by
// its abstract socket, else by its file; a host over TCP.  -1 where none.
int connectTo(const char* host, int number) {
    char path[64];
    snprintf(path, sizeof path, "/tmp/.X11-unix/X%d", number);
    if (host[0] == '\0' || strcmp(host, "unix") == 0 || host[0] == '/') {
        const char* const file = host[0] == '/' ? host : path;
        const bool kinds[] = {true, false};  // the abstract socket first, as libxcb
        for (const bool abstract : kinds) {
            if (abstract && file != path) continue;
            const int fd = socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0);
            if (fd < 0) return -1;
            if (connectUnix(fd, file, abstract)) return fd;
            close(fd);
        }
        return -1;
    }
    char port[16];
    snprintf(port, sizeof port, "%d", 6000 + number);
    addrinfo hints = {};
    hints.ai_socktype = SOCK_STREAM;
    addrinfo* found = nullptr;
    if (getaddrinfo(host, port, &hints, &found) != 0) return -1;
    int fd = -1;
    for (addrinfo* at = found; at != nullptr && fd < 0; at = at->ai_next) {
        fd = socket(at->ai_family, at->ai_socktype | SOCK_CLOEXEC, at->ai_protocol);
        if (fd >= 0 && connect(fd, at->ai_addr, at->ai_addrlen) != 0) {
            close(fd);
            fd = -1;
        }
    }
    freeaddrinfo(found);
    return fd;
}

// The Xauthority entry libxcb would send to `peer` for display `number`, if
// any: by the peer's address (the host's name where the peer is this
// machine, or a local socket) and the display's number, MIT-MAGIC-COOKIE-1
// or XDM-AUTHORIZATION-1.
xcb_abi::Xauth* entryFor(const libraries::Xau& xau, const sockaddr_storage& peer, int number) {
    unsigned short family = xcb_abi::kFamilyLocal;
    const char* address = nullptr;
    unsigned short addressLength = 0;
    if (peer.ss_family == AF_INET6) {
        const auto* const in6 = &reinterpret_cast<const sockaddr_in6*>(&peer)->sin6_addr;
        if (IN6_IS_ADDR_V4MAPPED(in6)) {
            const char* const v4 = reinterpret_cast<const char*>(in6) + 12;
            const unsigned char loopback[] = {127, 0, 0, 1};
            if (memcmp(v4, loopback, 4) != 0) {
                family = xcb_abi::kFamilyInternet;
                address = v4;
                addressLength = 4;
            }
        } else if (!IN6_IS_ADDR_LOOPBACK(in6)) {
            family = xcb_abi::kFamilyInternet6;
            address = reinterpret_cast<const char*>(in6);
            addressLength = 16;
        }
    } else if (peer.ss_family == AF_INET) {
        const auto* const in = &reinterpret_cast<const sockaddr_in*>(&peer)->sin_addr;
        if (in->s_addr != htonl(INADDR_LOOPBACK)) {
            family = xcb_abi::kFamilyInternet;
            address = reinterpret_cast<const char*>(in);
            addressLength = 4;
        }
    } else if (peer.ss_family != AF_UNIX) {
        return nullptr;
    }
    char hostName[256];
    if (family == xcb_abi::kFamilyLocal) {
        if (gethostname(hostName, sizeof hostName) != 0) return nullptr;
        hostName[sizeof hostName - 1] = '\0';
        address = hostName;
        addressLength = static_cast<unsigned short>(strlen(hostName));
    }
    char numberText[16];
    const int numberLength = snprintf(numberText, sizeof numberText, "%d", number);
    char xdm[] = "XDM-AUTHORIZATION-1";
    char cookie[] = "MIT-MAGIC-COOKIE-1";
    char* types[] = {xdm, cookie};
    const int typeLengths[] = {static_cast<int>(sizeof xdm - 1), static_cast<int>(sizeof cookie - 1)};
    return xau.getBestAuthByAddr(family, addressLength, address, static_cast<unsigned short>(numberLength),
                                 numberText, 2, types, typeLengths);
}

bool writeAll(int fd, const unsigned char* data, size_t length) {
    while (length > 0) {
        const ssize_t sent = send(fd, data, length, MSG_NOSIGNAL);
        if (sent < 0 && errno == EINTR) continue;
        if (sent <= 0) return false;
        data += sent;
        length -= static_cast<size_t>(sent);
    }
    return true;
}

// Reads `length` bytes into `into` (null: passes them over); false where the
// stream ended or failed first.
bool readAll(int fd, unsigned char* into, size_t length) {
    unsigned char scratch[512];
    while (length > 0) {
        unsigned char* const to = into != nullptr ? into : scratch;
        const size_t chunk = into != nullptr ? length : (length < sizeof scratch ? length : sizeof scratch);
        const ssize_t got = recv(fd, to, chunk, 0);
        if (got < 0 && errno == EINTR) continue;
        if (got <= 0) return false;
        length -= static_cast<size_t>(got);
        if (into != nullptr) into += got;
    }
    return true;
}

// The status of the reply to a setup request with no authorisation, or -1
// where the server sent none.  The whole reply is
// read, and the server's end of the connection awaited, before the caller
// closes it: a server that still held the probe's connection while libxcb's
// came was seen to drop the new one.
int statusWithoutAuthorisation(int fd) {
    unsigned char request[x11_setup::requestLength(0, 0)];
    if (!x11_setup::request(nullptr, 0, nullptr, 0, request) || !writeAll(fd, request, sizeof request)) return -1;
    unsigned char header[x11_setup::kReplyHeaderLength];
    if (!readAll(fd, header, sizeof header)) return -1;
    readAll(fd, nullptr, x11_setup::replyLength(header) - sizeof header);
    shutdown(fd, SHUT_WR);
    while (readAll(fd, nullptr, 1)) {
    }
    return header[0];
}

}  // namespace

// The address libxcb would connect to for `host`, without connecting: a
// local socket, or the first address the host's name resolves to.
bool peerOf(const char* host, int number, sockaddr_storage* peer) {
    *peer = {};
    if (host[0] == '\0' || strcmp(host, "unix") == 0 || host[0] == '/') {
        peer->ss_family = AF_UNIX;
        return true;
    }
    char port[16];
    snprintf(port, sizeof port, "%d", 6000 + number);
    addrinfo hints = {};
    hints.ai_socktype = SOCK_STREAM;
    addrinfo* found = nullptr;
    if (getaddrinfo(host, port, &hints, &found) != 0) return false;
    const bool fits = found != nullptr && found->ai_addrlen <= sizeof *peer;
    if (fits) memcpy(peer, found->ai_addr, found->ai_addrlen);
    freeaddrinfo(found);
    return fits;
}

bool refuses(const libraries::Xcb& xcb, const libraries::Xau* xau, const char* display) {
    if (xau == nullptr) return false;
    char* host = nullptr;
    int number = 0;
    int screen = 0;
    if (xcb.parseDisplay(display, &host, &number, &screen) == 0) return false;
    // Only where the user has no entry for the display, which is where a
    // server refuses (the process lacks the user's Xauthority): where there
    // is one, libxcb connects at once, and no connection of the probe's
    // comes before it.
    sockaddr_storage peer;
    xcb_abi::Xauth* const entry = peerOf(host, number, &peer) ? entryFor(*xau, peer, number) : nullptr;
    const bool probe = entry == nullptr;
    if (entry != nullptr) xau->disposeAuth(entry);
    const int fd = probe ? connectTo(host, number) : -1;
    free(host);
    if (fd < 0) return false;
    const int status = statusWithoutAuthorisation(fd);
    close(fd);
    return status == x11_setup::kFailed || status == x11_setup::kAuthenticate;
}

}  // namespace x11_probe
