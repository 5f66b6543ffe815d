// The library's own X connection, which it speaks itself, so that a server
// that refuses it is never heard on the host's stderr, and so that a server
// that hangs, floods or lies holds nothing past a deadline and grows nothing
// past a bound.
//
// Connecting: the socket libxcb would use (formats/x11_display.h reads the
// name as libxcb does): a local display ("", "unix", or the protocol "unix")
// by its abstract socket, else its file; a host over TCP (no protocol, or
// "tcp", "inet", "inet6"), an IPv6 address in brackets; a socket's path,
// with a screen after a dot.  Then a setup request with the Xauthority
// entry libxcb would send (chosen as libXau chooses it, by the peer's
// address, or this host's name, and the display's number, from the file the
// library reads itself: formats/xauthority.h).  A server that refuses
// ("failed" or "authenticate"), or whose reply does not hold together
// (x11_setup::rootOf), is closed, its reason dropped.  A display whose
// entry is of XDM-AUTHORIZATION-1 (computed with DES from the time and the
// address) is left as one with no server.
//
// Speaking: the few requests the library needs (formats/x11_wire.h), in its
// own byte order, on that socket.  send() writes a request whole without
// waiting; pump() reads what has come, without waiting either and at most
// kReadAPass bytes a call, into a buffer of the connection's own that holds
// one packet at most as long as the caller allows (a longer one fails the
// connection unread), and hands each whole packet on.
//
// Bounded: connecting and the setup's request and reply end at a deadline,
// or as soon as the caller's cancel descriptor can be read, whichever comes
// first; an Xauthority file that is no regular file (a FIFO would hold a
// blocking open for ever) or is larger than xauthority::kMaxFileSize (a
// sparse file of gigabytes) counts as none.  open() blocks, so it runs on
// the thread that opens the connection.
#ifndef XDGDIRECTORY_X11_CONNECT_H
#define XDGDIRECTORY_X11_CONNECT_H

#include <stddef.h>
#include <stdint.h>

namespace x11_connect {

// What open() needs besides the display's name.
struct Bounds {
    int64_t deadlineMs;  // nowMs() past which the connect and setup give up
    int cancelFd;        // readable: give up at once
};

// An open connection, set up: its socket (non-blocking, close-on-exec), the
// requests sent on it, and what has come of the packet under way.
struct Connection {
    int fd;  // -1: none
    uint64_t sent;
    unsigned char* in;  // malloc's memory
    size_t inLength;
    size_t inRoom;
};

// The connection to the server of `display`, with in `screen` the screen
// the name asks for and in `root` that screen's root window; fd -1 where the
// server could not be reached, refused the connection, ended, failed or did
// not finish its setup within the bounds, or where its reply does not hold
// together or lacks the screen.
Connection open(const char* display, const Bounds& bounds, int* screen, uint32_t* root);

// Sends one request whole, at once: false where the socket takes it not (a
// server that does not read, or has gone).
bool send(Connection& connection, const unsigned char* request, size_t length);

// What pump() found.
enum class Pumped {
    kDone,    // everything that had come is read
    kMore,    // kReadAPass bytes read, and more may have come
    kFailed,  // the server ended, the socket failed, or a packet was longer than allowed
};

// Reads what has come, kReadAPass bytes at most, and hands each whole packet
// to `take` with its whole sequence number (0 for KeymapNotify).  A packet
// longer than `maxPacket` fails the connection unread.
using Take = void (*)(void* context, const unsigned char* packet, size_t length, uint64_t sequence);
constexpr size_t kReadAPass = 256 * 1024;
constexpr size_t kReadChunk = 4096;
constexpr size_t kKeptRoom = 64 * 1024;  // room past this goes back once what filled it is read
Pumped pump(Connection& connection, uint64_t maxPacket, Take take, void* context);

// Closes the socket and frees the buffer.
void close(Connection& connection);

}  // namespace x11_connect

#endif
