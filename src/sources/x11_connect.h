// The library's own X connection, made so that a server that refuses it is
// never heard on the host's stderr, and so that a server that hangs holds
// nothing past a deadline.  Where a server refuses a client (an Xauthority
// the process does not have, as under sudo, in a container or over ssh),
// libxcb writes the server's reason straight to stderr.  So the library
// makes the connection itself, as libxcb makes it: the same socket (a local
// display's abstract socket, else its file; a host over TCP), and a setup
// request with the Xauthority entry libxcb would send (chosen as libXau
// chooses it, by the peer's address, or this host's name, and the display's
// number, from the file the library reads itself: formats/xauthority.h).  A
// server that refuses ("failed" or "authenticate"), or whose reply does not
// hold together (x11_setup::rootOf), is closed, its reason dropped.  A
// server that accepts is handed to libxcb without a second connection:
// libxcb sets up a connection over one end of a socket pair, through whose
// other end the server's own reply is fed, and the server's socket then
// takes the pair's end's place under the same descriptor.  The server sees
// one connection, set up once, as with libxcb alone.
//
// Bounded: connecting and the setup's request and reply end at a deadline,
// or as soon as the caller's cancel descriptor can be read, whichever comes
// first; an Xauthority file that is no regular file (a FIFO would hold a
// blocking open for ever) or is larger than xauthority::kMaxFileSize (a
// sparse file of gigabytes held libXau's reading for ever) counts as none.
//
// Where the library would not connect as libxcb does (a display name with a
// protocol or a socket's path, an IPv6 address in brackets, an entry of
// XDM-AUTHORIZATION-1, a server not reached that way), libxcb connects by
// itself, as before: there a refusing server's reason is printed, and a
// server that accepts the connection and never answers holds the connecting
// thread until it does (libxcb's own connect has no deadline).  Its setup
// reply is checked all the same, and where the Xauthority file counts as
// none, libxcb is given no authorisation, so that it never reads the file.
//
// It blocks, so it runs on the thread that opens the connection.  The reply
// is fed by a second thread, for as long as libxcb's setup takes: libxcb
// reads the reply only once its request is written, and waits for it there.
#ifndef XDGDIRECTORY_X11_CONNECT_H
#define XDGDIRECTORY_X11_CONNECT_H

#include <stdint.h>

#include "platform/libraries.h"

namespace x11_connect {

// What open() needs besides the display's name.
struct Bounds {
    int64_t deadlineMs;  // nowMs() past which the connect and setup give up
    int cancelFd;        // readable: give up at once
};

// libxcb's connection to the server of `display`, with in `screen` the
// screen the name asks for and in `root` that screen's root window; null
// where the server refused the connection, ended, failed or did not finish
// its setup in time, or where its reply does not hold together or lacks the
// screen; a connection in error where libxcb's own connect could not reach
// the server.
xcb_connection_t* open(const libraries::Xcb& xcb, const libraries::Threads& threads, const char* display,
                       const Bounds& bounds, int* screen, uint32_t* root);

}  // namespace x11_connect

#endif
