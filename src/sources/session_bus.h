// The session bus, for the sources that need it: got without waiting
// unbounded, and never able to end the process.
//
// Two kinds of connection:
//  - kShared, GIO's shared session connection, which dconf (GSettings'
//    backend) takes for its change notices.  GIO makes it with exit-on-close
//    set: when the bus goes away, GDBus raises SIGTERM and the JVM ends.  The
//    GSettings source gets it before dconf does and keeps a reference, so
//    that dconf gets the same one.  Where the library brought GIO into the
//    process (process_shared::kGioLoadedByLibrary), the connection is the
//    library's, and exit-on-close is turned off: when it is taken, closed or
//    not, and, should the bus go away before that, by the library's hook on
//    GDBus's "closed" signal, which runs before the signal's own handler
//    (the one that raises SIGTERM).  GDBus emits that signal only on the
//    main context the connection was asked for on, the Connection's own,
//    which only the library runs, and never again once it is given back.
//    Where GIO was there before, the connection may be the host's (a GTK
//    application's, which may mean to end with its session), and GIO cannot
//    tell who made it: it is left as it is.
//  - kPrivate, a connection of the library's own (the Settings portal's, and
//    the one that tells GConf's bus answers), which no one else holds:
//    exit-on-close is off, as for every private connection, and closing or
//    dropping it touches no one else's.
//
// Bounded: a connection is made asynchronously, on a main context of the
// Connection's own, which the caller waits on for at most kTimeoutMs; a
// caller that finds one still being made does not wait for it again, and
// takes it once it has come.  A bus that gave no reply in that time is not
// waited for again, by any Connection, until one of them has come or the
// bus's address changed: a bus that accepts and does not answer holds one
// caller once.  Only an address the process already knows is
// used (DBUS_SESSION_BUS_ADDRESS, or XDG_RUNTIME_DIR's "bus"): the library
// never starts a bus of its own with dbus-launch.
//
// A connection that has closed (the bus went away) is let go; a new one is
// asked for no sooner than kRetryMs later.  When the bus comes back, the next
// lookup after that gets a connection to it: for kPrivate a new one; for
// kShared whatever GIO hands out, which is the closed one while anyone else
// still holds it, and a new one (exit-on-close turned off as above) once no
// one does (dconf lets the closed one go).
#ifndef XDGDIRECTORY_SESSION_BUS_H
#define XDGDIRECTORY_SESSION_BUS_H

#include <stdint.h>

#include <atomic>

#include "platform/libraries.h"

namespace session_bus {

// A healthy bus connects and says hello in a few milliseconds.
constexpr int kTimeoutMs = 1000;
constexpr int kRetryMs = 1000;
// How long giving a private connection back waits for its close (a healthy
// bus takes well under a millisecond).
constexpr int kCloseMs = 100;

enum class Kind { kShared, kPrivate };

// One connection and what is known of it: constant-initialise it with its
// kind, and guard it with the copy's lock.
struct Connection {
    Kind kind;
    GDBusConnection* connection;  // one reference of it ours
    GMainContext* context;        // where a connection being made is told of
    bool pending;                 // a connection is being made
    int64_t retryAtMs;            // no new one asked for before then
    uint64_t generation;          // how many connections have been taken
};

// Whether the process knows the session bus's address without starting a
// bus: DBUS_SESSION_BUS_ADDRESS, or a socket of the user's own at
// XDG_RUNTIME_DIR's "bus", as GIO and libdbus take it.  Where it knows none,
// GIO and libdbus would start one (dbus-launch, and a dbus-daemon left
// running after the process): nothing that could have them connect runs.
bool addressKnown();

// Brings GIO's socket class up once, on the calling thread, with SIGPIPE's
// disposition never changed: the class sets it to SIG_IGN for the whole
// process when it first starts, which the JVM would see as its handler gone,
// so GIO's own calls to signal() and sigaction() leave SIGPIPE alone while
// it starts (platform/sigpipe_kept.h).  Where they cannot be redirected, the
// host's disposition is saved and put back right after the class starts,
// and is GIO's for that instant.  The class starts once for the process:
// every copy starts it under the process lock, so that no copy saves the
// disposition another has just seen GIO change.  get() calls it; so does anything else that has GIO make a
// socket (dconf makes its own, on a thread of its own).  Call it with the
// copy's lock held.
void readySockets(const libraries::Gio& gio);

// The open connection, or null where there is none (yet, or any more).
// Waits for a connection being made until `deadlineMs` at most, and only
// where this call asked for it; *noReply then says whether it did not come
// in time.  Call it with the copy's lock held.
GDBusConnection* get(const libraries::Gio& gio, Connection& bus, int64_t deadlineMs, bool* noReply);

// Signals of one interface and member, counted as they come to a
// connection: a filter on GDBus's own thread counts each and makes the
// process's notice descriptor readable, waiting for nothing.  GDBus may
// still run a filter just removed, so the filter touches only what lasts as
// long as the process: a Notices of static storage, GIO's table, and the
// descriptor, which, once made, stays open as long as the process, unloads
// included (a child of fork() makes its own in the same number), so that no
// late filter writes to a number that has come to mean something else.
// The signals are those the bus sends the connection: its owners' match
// rules decide which.  Any peer may send one; it only has a source asked
// again, at the renewal's pace.
struct Notices {
    const char* interface;
    const char* member;
    std::atomic<unsigned> count;       // the signals counted so far
    const libraries::Gio* gio;         // set before the filter is added
};

// Has `notices`' signals counted on `connection` from now on: the filter's
// id, for unwatch(); 0 where none could be added.  Call it with the copy's
// lock held.
guint watch(const libraries::Gio& gio, GDBusConnection* connection, Notices& notices);

// Stops counting on `connection` (`filter` from watch(), 0: nothing).
void unwatch(const libraries::Gio& gio, GDBusConnection* connection, guint filter);

// Readable once a signal was counted since it was last read empty; -1 where
// nothing was watched in this process.  Call it with the copy's lock held.
int noticeDescriptor();

// Lets go of the connection and the context; one still being made is
// abandoned (GIO finishes it, and no one hears of it).  Call it with the
// copy's lock held.
void giveBack(const libraries::Gio& gio, Connection& bus);

}  // namespace session_bus

#endif
