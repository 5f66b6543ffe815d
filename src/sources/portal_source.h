// The Settings portal as a source of answers, inside a Flatpak sandbox: there
// GSettings reads a keyfile of the application's own, and the user's desktop
// settings reach the application only through the portal
// (org.freedesktop.portal.Settings on the session bus).
//
// The process runs in a sandbox where /.flatpak-info exists, as GLib itself
// decides; that is checked once.  Outside a sandbox nothing here sends a
// message or opens a connection.
//
// What it uses of the process: a session-bus connection of its own
// (session_bus.h, kPrivate), not GIO's shared one, so that what the bus does
// touches no one else's connection, and a closed bus cannot end the process
// or be handed back again.  It keeps the connection (so that the next lookup
// does not connect anew); where the bus has gone and the connection is
// closed, it lets it go and connects again at a later lookup.  It reads the
// portal's version once a connection, and again where a call finds the
// method or the portal unknown (another portal has taken the name: a newer
// one replaced by an older), and asks ReadOne (version 2 and later) or Read
// (version 1, whose answer is wrapped once more).  It keeps the
// portal's last answer for each key (up to kMaxAnswers), so that a caller
// may take one no older than it wants instead of asking again.
//
// Told of changes: on each connection it has the bus send it the portal's
// SettingChanged signals, counted as they come (session_bus::Notices,
// changesSoFar()), so that the renewer asks the portal again when told,
// rather than when the answers have aged.
//
// Bounded waits: one call waits at most kCallTimeoutMs for the bus and the
// portal, connecting and both of its calls together.  Where a call went
// unanswered in that time, the callers that were already waiting do not ask
// again and find nothing at once, and the key is not asked again for
// kRetryAfterNoReplyMs but by a caller that takes no kept answer.
#ifndef XDGDIRECTORY_PORTAL_SOURCE_H
#define XDGDIRECTORY_PORTAL_SOURCE_H

#include <stddef.h>
#include <stdint.h>

#include "platform/libraries.h"

namespace portal_source {

// A healthy portal answers in 1 to 2 ms, and the first call, which starts
// the portal, in 0.2 to 0.4 s on a loaded machine.
constexpr int kCallTimeoutMs = 1000;
constexpr int kRetryAfterNoReplyMs = 5000;
constexpr size_t kMaxAnswers = 64;

// The portal lookups ended so far: read it before waiting for the lock, and
// give it to read().
uint64_t endedSoFar();

// The string the portal holds at `key` of `schema`, in GLib's memory (free it
// with gio.free), or null: not in a sandbox, no bus, no portal, a key the
// portal does not know, a value that is not a string, no answer in time, or
// a lookup that ended after `endedBeforeWaiting` unanswered.  The kept answer
// where it is younger than `maxAgeMs` (0: the portal is asked), or where the
// key had no reply less than kRetryAfterNoReplyMs ago and `maxAgeMs` is not
// 0.  Call it with the copy's lock held, with GIO's messages silenced;
// `schema` and `key` must be valid UTF-8.
char* read(const libraries::Gio& gio, const char* schema, const char* key, uint64_t endedBeforeWaiting,
           int64_t maxAgeMs);

// The portal's SettingChanged signals counted so far, on any connection.
unsigned changesSoFar();

// Closes the connection and forgets the portal's version and answers (the
// library is being unloaded).  Call it with the copy's lock held.
void giveBack();

}  // namespace portal_source

#endif
