// The order in which the sources answer getGconfValue: the one place that
// asks them, and, with the renewal (renewal.h) and the lifetime
// (lifetime.h), the only module that includes their headers (but for the
// environment and GConf's start, which the JNI edge calls itself).
//
// For a GConf key, the first source that has a string answers, in the order
// in which GTK 3 in the same session reads its settings (docs/sources.md
// states it for the reader):
//  1. GConf (gconf_source.h), where it may be asked.  A key GConf holds with
//     a value of another type, or one it refuses, answers null: no other
//     source is asked.
//  2. For a key that GNOME's map (gconf_map.h) sends to a setting GTK reads
//     itself (gtk_settings.h):
//     - in an X11 session (xsettings_source::x11Session(), in a sandbox too):
//       the XSETTINGS manager (xsettings_source.h), where GTK reads the
//       setting from one (a published colour answers null, as GTK 3 shows
//       it), else GTK's settings.ini files (settings_ini_source.h), else,
//       where the display answered, GTK's own default, which may be null:
//       GTK on X11 never reads GSettings;
//     - in a Wayland session, for a setting GTK does not take from GSettings
//       there: settings.ini, else GTK's default; and the decoration layout
//       in GTK's names, as GTK shows GSettings' button layout there.
//     These need GLib and libxcb, not GIO.
//  3. Inside a Flatpak sandbox, the Settings portal (portal_source.h), for a
//     key of a fixed-path schema that GSettings' checks let through.
//  4. GSettings (gsettings_source.h), as on Wayland for the others, with no
//     display, and where the display cannot be asked.
//
// A lookup finds the answer kept (kept_answers.h), computed here by the
// renewal from what each source keeps; GConf's own answers are asked of it
// again by the renewal (renewal.h says how often).
#ifndef XDGDIRECTORY_ORDER_H
#define XDGDIRECTORY_ORDER_H

#include <stdint.h>

#include <atomic>

namespace order {

// An answer, and what gives it back once the Java string is built.
struct Value {
    const char* text;  // UTF-8; null: no source has a string
    void (*release)(const Value& value);
    uintptr_t token;   // the release's own
    // For a kept answer, where the caller may keep what it made of the text
    // (one compare-and-swap from null) for the callers after it, until the
    // answer changes: given back through disposeKept(); else null.
    std::atomic<void*>* made;
};

// Gives what callers kept with answers that have changed since (the Java
// strings' global references) to dispose(made, context).  Call it at each
// lookup, outside any reading: it costs one atomic load where nothing waits.
void disposeKept(void (*dispose)(void* made, void* context), void* context);

// The answer for the GConf key `key`, asked by the thread whose JNI
// environment is `reader` (which spreads the readers of the kept answers).
// Give a value with a release to it.
Value gconfValue(const char* key, const void* reader);

// The counts of the portal's and GConf's lookups when a caller began to
// wait for a lock: a lookup that had no reply since is not waited for
// again.  Read it before any wait.
struct Before {
    uint64_t portal;
    uint64_t gconf;
};
Before before();

// An answer computed anew: in malloc's memory (null: no string), and
// whether GConf gave it (a string, or null for a value of another type).
struct Computed {
    char* text;
    bool fromGconf;
};

// The answer for `key`: step 1 where `askGconf` (the renewal asks it when
// GConf's answers are due and gconf_source::mayAsk() says so), then steps 2
// to 4 from what each source keeps.  A portal answer younger than
// `portalMaxAgeMs` is taken as kept (0: the portal is asked).  Call it with
// the copy's lock held.
Computed compute(const char* key, const Before& before, int64_t portalMaxAgeMs, bool askGconf);

}  // namespace order

#endif
