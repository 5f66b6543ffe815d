// The XSETTINGS manager of the X display as a source of answers: the
// strings that GNOME's, XFCE's, MATE's and Cinnamon's settings daemons,
// KDE's GTK module and xsettingsd publish for GTK, which GTK on X11 takes
// over every other source.
//
// The manager is the owner of the selection _XSETTINGS_S<screen> of the
// screen DISPLAY names; it holds the settings in the property
// _XSETTINGS_SETTINGS of its window, which xsettings_format.h reads as GTK 3
// reads it (an integer shown as its decimal text, a colour as null).  The
// library keeps its own X connection, never the JVM's AWT one, which it
// opens and speaks itself (x11_connect.h) when an X11 session is first
// asked, and keeps.  It watches the manager's window for changes of the
// property and for its end, and the root window for a new manager's
// MANAGER message, so that refresh() only reads the events that have come,
// and sends no request once the settings are read.  As GTK does, a value
// stays as last published while no manager runs, or where a new manager no
// longer publishes it.
//
// Bounded waits, and no caller waits behind another's:
//  - A connection is opened on a thread of its own (at most one at a time):
//    connecting and the setup end within kSetupTimeoutMs (x11_connect.h),
//    and then the atoms, the selection's owner and its property are each
//    asked within kRequestTimeoutMs of their own, so that a slow link gets
//    there too.  The thread ends within those bounds, or at once where the
//    connection is given up (a DISPLAY change, an unload), leaving nothing.
//  - refresh() never waits for the thread: it takes the connection once the
//    thread is done.  Only the first refresh for a display, which starts
//    its thread, is handed its descriptor to wait on, at most kWaitMs, and
//    waits for it without the copy's lock, so that lookups meanwhile answer
//    from the next sources at once.
//  - refresh() reads what has come (kReadAPass bytes at most: a server that
//    floods holds it no longer, and the renewer comes back for the rest),
//    asks what the events said changed and waits at most kQuickWaitMs for
//    the reply (a healthy server answers in well under a millisecond); a
//    reply not there yet is taken by a later refresh, and a server that
//    gives none within kRequestTimeoutMs of the library's reading (a pause
//    of the renewer's elsewhere counts 0.2 s at most) is left (its
//    connection closed), as is one that has gone away, or that sends a
//    packet longer than the largest property's reply (1 MiB).
// After a failed connection (no server, a refusal, no answer) a
// new one is tried no sooner than kRetryMs later, or when DISPLAY changes.
// Nothing is printed, and a server that went away raises no SIGPIPE (every
// write is sent with MSG_NOSIGNAL).
#ifndef XDGDIRECTORY_XSETTINGS_SOURCE_H
#define XDGDIRECTORY_XSETTINGS_SOURCE_H

#include <stddef.h>

namespace xsettings_source {

constexpr int kWaitMs = 500;
constexpr int kSetupTimeoutMs = 5000;
constexpr int kRequestTimeoutMs = 5000;
constexpr int kQuickWaitMs = 20;
constexpr int kRetryMs = 5000;

// Whether GTK would run on X11 here: DISPLAY is set and WAYLAND_DISPLAY is
// not (both non-empty to count).
bool x11Session();

// Brings the connection up to date with DISPLAY and the server, as above.
// Returns a descriptor (the caller's to close) to wait on for at most
// kWaitMs, without the lock, and then to call refresh() again, where this
// call started the first connection to the display; else -1.  Call it with
// the copy's lock held.
int refresh();

// What the manager published for gtk_settings::kSettings[setting], as GTK
// shows it.
struct Published {
    bool published;    // false: no manager has published it (or GTK reads it from none)
    const char* text;  // where published: its text, or null where GTK shows null
};

// As last refreshed; `text` stays valid until the next refresh().  Call it
// with the copy's lock held.
Published value(size_t setting);

// What the renewer waits on for the display, without the lock: the
// connection's descriptor (readable: events or replies came), or that of
// the connection being opened (readable: it is done, or given up); -1 where
// there is neither.  *awaiting says a reply is still to come, which a
// refresh within kQuickWaitMs should take (or, after kRequestTimeoutMs,
// give up on), or that a refresh left bytes unread.  Call it with the
// copy's lock held.
int descriptor(bool* awaiting);

// Whether the display answered (its manager, or that none runs, is known):
// false where there is no connection to it yet, or any more.  Call it with
// the copy's lock held.
bool displayAnswered();

// Closes the connection and frees what it read; a connection still being
// opened is given up, and its thread ends at once (the library stays mapped
// for it: it is linked with -z nodelete).  Call it with the copy's lock held
// (the library is being unloaded).
void giveBack();

}  // namespace xsettings_source

#endif
