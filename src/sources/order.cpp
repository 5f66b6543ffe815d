#include "sources/order.h"

#include <stddef.h>
#include <stdint.h>
#include <stdlib.h>
#include <string.h>

#include "sources/gconf_map.h"
#include "sources/gconf_source.h"
#include "sources/gsettings_source.h"
#include "sources/gtk_settings.h"
#include "sources/kept_answers.h"
#include "sources/portal_source.h"
#include "sources/renewal.h"
#include "sources/settings_ini_source.h"
#include "sources/xsettings_source.h"

namespace order {
namespace {

// Whether GTK would run on Wayland here: WAYLAND_DISPLAY is set, non-empty.
bool waylandSession() {
    const char* const display = getenv("WAYLAND_DISPLAY");
    return display != nullptr && display[0] != '\0';
}

// What step 3 needs to know, handed through GSettings' lookup.
struct PortalAsk {
    uint64_t endedBefore;
    int64_t maxAgeMs;
};

// Step 3, asked by GSettings' lookup before its own value: the portal knows
// each schema at its own path alone, and answers nothing outside a sandbox.
char* portalFirst(const libraries::Gio& gio, const char* schema, const char* path, const char* key,
                  const void* context) {
    const auto* const ask = static_cast<const PortalAsk*>(context);
    return path == nullptr ? portal_source::read(gio, schema, key, ask->endedBefore, ask->maxAgeMs) : nullptr;
}

char* copy(const char* text) { return text != nullptr ? strdup(text) : nullptr; }

// GSettings' answer (step 3 first), in malloc's memory.
char* gsettings(const char* key, const PortalAsk& ask) {
    char* const value = gsettings_source::lookUp(key, portalFirst, &ask);
    char* const copied = copy(value);
    gsettings_source::release(value);
    return copied;
}

void releaseKept(const Value& value) { kept_answers::Reading::release(value.token); }
void releaseComputed(const Value& value) { free(const_cast<char*>(value.text)); }

// Steps 2 to 4, in malloc's memory (null: no string).
char* after(const char* key, const PortalAsk& ask) {
    // 2. On X11, for the settings GTK reads itself: the manager (for those
    // GTK reads from one), settings.ini, GTK's default.  On Wayland, for
    // those GTK does not take from GSettings there: settings.ini, GTK's
    // default.
    const bool x11 = xsettings_source::x11Session();
    if (x11 || waylandSession()) {
        const int setting = gconf_map::gtkSetting(key);
        if (setting >= 0) {
            const auto index = static_cast<size_t>(setting);
            const gtk_settings::Setting& gtk = gtk_settings::kSettings[index];
            if (x11) {
                // (The manager is asked even for a setting GTK reads from
                // none, which it never publishes: whether the display
                // answered decides whether GTK's default holds.)
                const xsettings_source::Published published = xsettings_source::value(index);
                if (published.published) return copy(published.text);
                if (const char* const value = settings_ini_source::value(index)) return copy(value);
                if (xsettings_source::displayAnswered()) return gtk_settings::gtkDefault(index);
            } else if (!gtk.waylandGsettings) {
                if (const char* const value = settings_ini_source::value(index)) return copy(value);
                return gtk_settings::gtkDefault(index);
            } else if (gtk_settings::isDecorationLayout(index)) {
                // GTK on Wayland shows the window manager's layout in its own names.
                char* const wm = gsettings(key, ask);
                if (wm == nullptr) return nullptr;
                char* const shown = gtk_settings::decorationLayoutOnWayland(wm);
                free(wm);
                return shown;
            }
        }
    }
    // 3 and 4. The portal in a sandbox, then GSettings.
    return gsettings(key, ask);
}

}  // namespace

Value gconfValue(const char* key, const void* reader) {
    renewal::lookingUp();
    {
        kept_answers::Reading reading(reader);
        bool kept = false;
        std::atomic<void*>* made = nullptr;
        const char* const text = reading.find(key, &kept, &made);
        if (kept) return {text, releaseKept, reading.keep(), made};
    }
    // Not kept yet: asked of the sources, and kept where there is room.  The
    // sources' counts are read before the wait for the lock (the first
    // lookups' wait in lookingUp() reads its own), and only here: a lookup
    // of a kept key needs none of them.
    char* const text = renewal::answerAnew(key, before());
    return {text, releaseComputed, 0, nullptr};
}

Before before() { return {portal_source::endedSoFar(), gconf_source::endedSoFar()}; }

void disposeKept(void (*dispose)(void* made, void* context), void* context) {
    kept_answers::disposeEach(dispose, context);
}

Computed compute(const char* key, const Before& before, int64_t portalMaxAgeMs, bool askGconf) {
    // A key GConf refuses answers null, wherever GConf could not be asked.
    if (gconf_source::refuses(key)) return {nullptr, true};
    // 1. GConf: its string, or null for a value of another type; nothing
    // (no value, no reply) asks the sources after it.
    if (askGconf) {
        const gconf_source::Answer answer = gconf_source::lookUp(key, before.gconf);
        if (answer.found == gconf_source::Found::kString) {
            char* const text = copy(answer.value);
            gconf_source::release(answer.value);
            return {text, true};
        }
        if (answer.found != gconf_source::Found::kNothing) return {nullptr, true};
    }
    return {after(key, {before.portal, portalMaxAgeMs}), false};
}

}  // namespace order
