// The library's own X connection, made so that a server that refuses it is
// never heard on the host's stderr.  Where a server refuses a client (an
// Xauthority the process does not have, as under sudo, in a container or
// over ssh), libxcb writes the server's reason straight to stderr.  So the
// library makes the connection itself, as libxcb makes it: the same socket
// (a local display's abstract socket, else its file; a host over TCP), and
// a setup request with the Xauthority entry libxcb would send (found with
// libXau by the peer's address, or this host's name, and the display's
// number).  A server that refuses ("failed" or "authenticate") is closed,
// its reason dropped.  A server that accepts is handed to libxcb without a
// second connection: libxcb sets up a connection over one end of a socket
// pair, through whose other end the server's own reply is fed, and the
// server's socket then takes the pair's end's place under the same
// descriptor.  The server sees one connection, set up once, as with libxcb
// alone.
//
// Where the library would not connect as libxcb does (a display name with a
// protocol or a socket's path, an IPv6 address in brackets, an entry of
// XDM-AUTHORIZATION-1, no libXau, a server not reached that way), libxcb
// connects by itself, as before.
//
// It blocks until the server answers, so it runs where libxcb's own connect
// would: on the thread that opens the connection.  The reply is fed by a
// second thread, for as long as libxcb's setup takes: libxcb reads the
// reply only once its request is written, and waits for it there.
#ifndef XDGDIRECTORY_X11_CONNECT_H
#define XDGDIRECTORY_X11_CONNECT_H

#include "platform/libraries.h"

namespace x11_connect {

// libxcb's connection to the server of `display`, and in `screen` the
// screen the name asks for.  Null where the server refused the connection,
// or ended or failed before its setup was done; else as xcb_connect answers
// (a connection in error where the server cannot be reached).  `xau` is
// libXau's table, or null where it is missing; it is opened before the
// thread that connects starts, as opening it takes the copy's lock.
xcb_connection_t* open(const libraries::Xcb& xcb, const libraries::Xau* xau, const libraries::Threads& threads,
                       const char* display, int* screen);

}  // namespace x11_connect

#endif
