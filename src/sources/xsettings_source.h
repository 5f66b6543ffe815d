// The XSETTINGS manager of the X display as a source of answers: the
// strings that GNOME's, XFCE's, MATE's and Cinnamon's settings daemons,
// KDE's GTK module and xsettingsd publish for GTK, which GTK on X11 takes
// over every other source.
//
// The manager is the owner of the selection _XSETTINGS_S<screen> of the
// screen DISPLAY names; it holds the settings in the property
// _XSETTINGS_SETTINGS of its window (xsettings_format.h reads it).  The
// library keeps its own X connection, never the JVM's AWT one: opened (with
// libxcb.so.1, found at first use) at the first lookup in an X11 session,
// and kept.  It watches the manager's window for changes of the property and
// for its end, and the root window for a new manager's MANAGER message, so
// that a lookup only reads the events already queued and sends no request
// once the settings are read; a change shows at the next lookup after the
// manager publishes it.  As GTK does, a value stays as last published while
// no manager runs, or where a new manager no longer publishes it.
//
// Bounded waits: the connect (x11_connect.h, which keeps a refusing server's
// reason off stderr) waits for the server without end, so it runs on a
// thread of its own (at most one at a time), which the lookup waits for at
// most kTimeoutMs; a later lookup does not wait for it again, and takes its
// connection once it has come.  Each request is waited for at
// most kTimeoutMs too; a server that does not answer in that time is left
// (its connection closed), as is one that has gone away.  After a failed
// connection (no server, no libxcb, no answer) the library tries again no
// sooner than kRetryMs later, or when DISPLAY changes.  Nothing is printed,
// and SIGPIPE from a server that went away is caught and discarded.
#ifndef XDGDIRECTORY_XSETTINGS_SOURCE_H
#define XDGDIRECTORY_XSETTINGS_SOURCE_H

#include <stddef.h>

namespace xsettings_source {

// A healthy X server answers a request in well under a millisecond, and a
// new connection in a few.
constexpr int kTimeoutMs = 500;
constexpr int kRetryMs = 5000;

// Whether GTK would run on X11 here: DISPLAY is set and WAYLAND_DISPLAY is
// not (both non-empty to count).
bool x11Session();

// The string the manager publishes for gtk_settings::kSettings[setting], in
// malloc's memory (give it to release()), or null where no manager has
// published it as a valid UTF-8 string (or GTK reads no name of a manager
// for it).  *displayAnswered says whether the
// display answered (its manager, or that none runs, is known): false where
// there is no connection to it yet, or any more.  Takes the library's lock.
char* lookUp(size_t setting, bool* displayAnswered);

void release(char* value);

// Closes the connection and frees what it read; a connection still being
// opened is closed by its thread once it has come (the library stays mapped
// for it: it is linked with -z nodelete).  Call it with the library's lock
// held (the library is being unloaded).
void giveBack();

}  // namespace xsettings_source

#endif
