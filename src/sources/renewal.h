// The renewal of the kept answers (kept_answers.h): when, by whom, and what
// decides that a source may have changed.  The one module that does.
//
// A lookup reads the kept answers.  At most once every kIntervalMs (read off
// the coarse monotonic clock, which costs no system call), one lookup
// renews them, taking the copy's lock without waiting for it (a lookup that
// finds it taken goes on with the answers it has), while every other lookup
// answers from the snapshot it has.  A renewal:
//  1. brings each source's own state up to date: the X connection follows
//     DISPLAY and reads the events the server queued (a manager's change,
//     its end, a new manager), asking what they said changed
//     (xsettings_source::refresh); GSettings runs off dconf's change notices
//     and has dconf's files checked again (gsettings_source::refresh);
//     whether GConf may be asked follows the bus's address
//     (gconf_source::mayAsk);
//  2. asks the sources after GConf again for every key kept
//     (order::compute), each reading what it keeps or checking what may
//     have changed as its own header says: settings.ini and GNOME's map at
//     once where a variable naming their files changed and within a second
//     where a file did (files::stale), GSettings' values afresh from dconf's
//     database, the portal's no older than kPortalMaxAgeMs, the session's
//     kind from DISPLAY and WAYLAND_DISPLAY;
//  3. publishes a new snapshot where any answer differs.
// So a change shows within kIntervalMs of its source's own time to tell
// (an XSETTINGS manager's or dconf's change: the next renewal; a rewritten
// settings.ini: a second; the portal: kPortalMaxAgeMs), and a lookup's cost
// does not grow with the environment, the files or the sources.
//
// The first lookup of all renews before it reads, waiting for the lock; so
// does one that finds a key not kept (answerAnew), which asks the sources
// for it and keeps it.  A renewal that started the first X connection to a
// display waits for it at most xsettings_source::kWaitMs, without the lock.
#ifndef XDGDIRECTORY_RENEWAL_H
#define XDGDIRECTORY_RENEWAL_H

#include <stdint.h>

namespace renewal {

constexpr int kIntervalMs = 100;
// The portal is asked again for a kept key once its answer is this old, so
// that a change there shows within a second.
constexpr int kPortalMaxAgeMs = 700;

// Renews the kept answers where they are due, as above.  Called by every
// lookup before it reads them; takes the copy's lock where it renews.
void renewIfDue();

// The answer for `key`, which the kept answers lack: asked of the sources
// after GConf (the portal asked anew), and kept where there is room.  In
// malloc's memory; null: no string.  `portalEndedBefore` is the portal's
// count of lookups before the caller began.  Takes the copy's lock.
char* answerAnew(const char* key, uint64_t portalEndedBefore);

// Gives back what the renewal keeps (the library is being unloaded).  Call
// it with the copy's lock held.
void giveBack();

}  // namespace renewal

#endif
