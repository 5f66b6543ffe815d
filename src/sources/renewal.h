// The renewal of the kept answers (kept_answers.h): when, by whom, and what
// decides that a source may have changed.  The one module that does.
//
// A lookup only reads the kept answers.  The renewing is done by one thread
// of the library's own, "xdgdir-renew", started by the first lookup, which
// sleeps in one poll() on the sources' own descriptors and renews the kept
// answers when one of them speaks:
//  - the X connection (xsettings_source::descriptor()): the manager's
//    events (its property's change, its window's end, a new manager) and
//    the replies to what they made it ask; the connection being opened,
//    when it is done;
//  - the bus's notice descriptor (session_bus::noticeDescriptor()), written
//    at each of dconf's change signals and the portal's SettingChanged
//    signals: the values are read again at once, and the portal's answers
//    asked again, not as they age;
//  - its own wake descriptor, written by a lookup at most once every
//    kIntervalMs (read off the coarse monotonic clock, which costs no
//    system call; the one lookup that finds the time come writes it,
//    without waiting), so that what only a renewal can see is seen within
//    kIntervalMs of a lookup: the environment (DISPLAY, WAYLAND_DISPLAY,
//    the variables naming files), dconf's database, GTK's settings.ini files
//    and GNOME's map (checked at most every 0.15 s: files::stale), the
//    portal's answers (asked again once kPortalMaxAgeMs old), GConf's
//    answers (asked again once kGconfMaxAgeMs old), whether GConf may be
//    asked.
// Idle (no lookups, no events), it makes no wakeup at all.  It renews at
// most once every kMinGapMs, so that a source that floods it costs it at
// most that pace.  A renewal:
//  1. brings each source's own state up to date (xsettings_source::refresh,
//     gsettings_source::refresh, gconf_source::mayAsk);
//  2. asks the sources again for every key kept (order::compute), each
//     reading what it keeps or checking what may have changed as its own
//     header says; GConf, whose daemon sends its change notices only to a
//     main loop (the host's own, which the library must not run), is asked
//     at most once every kGconfMaxAgeMs, and a key it answered keeps its
//     answer at a renewal in between;
//  3. publishes a new snapshot where any answer differs.
// It holds the copy's lock meanwhile, which no lookup of a kept key takes,
// and asks the kept keys one at a time: a key's first lookup, which asks
// the sources for that key alone and keeps it (answerAnew), is let in
// between two keys, so that it waits for one key's sources at most, each
// of which bounds its own wait.
//
// The first lookup of all renews before it reads, waiting for the lock; a
// renewal that started the first X connection to a display waits for it at
// most xsettings_source::kWaitMs, without the lock.
//
// The thread takes no signal.  It ends, and is joined, when the library is
// unloaded (stop()), within the bound of the renewal in course.  In a child
// of fork(), where it does not exist, the next lookup that finds the time
// come starts another, and the child's wake descriptor is its own.
#ifndef XDGDIRECTORY_RENEWAL_H
#define XDGDIRECTORY_RENEWAL_H

#include <stdint.h>

#include "sources/order.h"

namespace renewal {

constexpr int kIntervalMs = 100;
constexpr int kMinGapMs = 10;
// The portal is asked again for a kept key once its answer is this old, so
// that a change there shows within a second.
constexpr int kPortalMaxAgeMs = 700;
// GConf is asked again for the kept keys at most this often: at every
// renewal a lookup asks for (kIntervalMs apart), so that a change shows
// within kIntervalMs of lookups, but not at the pace of the X server's
// events.
constexpr int kGconfMaxAgeMs = 50;

// Called by every lookup before it reads the kept answers: the first one
// renews (waiting for the lock); one that finds kIntervalMs gone since the
// last wakes the renewer.  Never waits once a snapshot is published.
void lookingUp();

// The answer for `key`, which the kept answers lack: asked of the sources
// (GConf and the portal asked anew), and kept where there is room.  In
// malloc's memory; null: no string.  `before` is what the caller read
// before it began.  Takes the copy's lock.
char* answerAnew(const char* key, const order::Before& before);

// Ends the renewer and waits for it (the library is being unloaded).  Call
// it without the copy's lock.
void stop();

// Forgets when the next renewal is due (the library is being unloaded).
// Call it with the copy's lock held.
void giveBack();

}  // namespace renewal

#endif
