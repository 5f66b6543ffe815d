#include "sources/order.h"

#include <stddef.h>
#include <stdint.h>
#include <stdlib.h>

#include "sources/gconf_map.h"
#include "sources/gconf_source.h"
#include "sources/gsettings_source.h"
#include "sources/gtk_settings.h"
#include "sources/portal_source.h"
#include "sources/settings_ini_source.h"
#include "sources/xsettings_source.h"

namespace order {
namespace {

// Whether GTK would run on Wayland here: WAYLAND_DISPLAY is set, non-empty.
bool waylandSession() {
    const char* const display = getenv("WAYLAND_DISPLAY");
    return display != nullptr && display[0] != '\0';
}

// Step 3, asked by GSettings' lookup before its own value: the portal knows
// each schema at its own path alone, and answers nothing outside a sandbox.
char* portalFirst(const libraries::Gio& gio, const char* schema, const char* path, const char* key,
                  uint64_t portalEndedBefore) {
    return path == nullptr ? portal_source::read(gio, schema, key, portalEndedBefore) : nullptr;
}

}  // namespace

Value gconfValue(const char* key) {
    // The portal's count is read before any wait for the lock, GConf's included.
    const uint64_t portalEndedBefore = portal_source::endedSoFar();
    // 1. GConf.
    const gconf_source::Answer answer = gconf_source::lookUp(key);
    if (answer.found == gconf_source::Found::kString) return {answer.value, gconf_source::release};
    if (answer.found != gconf_source::Found::kNothing) return {nullptr, nullptr};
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
                // none, which it never answers: whether the display answered
                // decides whether GTK's default holds.)
                bool displayAnswered = false;
                if (char* const value = xsettings_source::lookUp(index, &displayAnswered)) {
                    return {value, xsettings_source::release};
                }
                if (char* const value = settings_ini_source::lookUp(index)) {
                    return {value, settings_ini_source::release};
                }
                if (displayAnswered) return {gtk_settings::gtkDefault(index), gtk_settings::release};
            } else if (!gtk.waylandGsettings) {
                if (char* const value = settings_ini_source::lookUp(index)) {
                    return {value, settings_ini_source::release};
                }
                return {gtk_settings::gtkDefault(index), gtk_settings::release};
            } else if (gtk_settings::isDecorationLayout(index)) {
                // GTK on Wayland shows the window manager's layout in its own names.
                char* const wm = gsettings_source::lookUp(key, portalFirst, portalEndedBefore);
                if (wm == nullptr) return {nullptr, nullptr};
                char* const shown = gtk_settings::decorationLayoutOnWayland(wm);
                gsettings_source::release(wm);
                return {shown, gtk_settings::release};
            }
        }
    }
    // 3 and 4. The portal in a sandbox, then GSettings.
    return {gsettings_source::lookUp(key, portalFirst, portalEndedBefore), gsettings_source::release};
}

}  // namespace order
