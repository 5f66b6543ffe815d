// The three native methods of org.velmarro.nolk.icons.impl.XdgDirectory: a
// thin edge that reads the argument, asks a source and builds the answer.
//
// Every call stands alone: whatever it borrows or obtains is given back before
// it returns, on every path.  Nothing here throws, raises a Java exception or
// writes to the process's streams.
#include "XdgDirectory.h"

#include "environment.h"
#include "gconf_source.h"
#include "gsettings_source.h"
#include "gtk_settings.h"
#include "jni_strings.h"
#include "portal_source.h"
#include "settings_ini_source.h"
#include "xsettings_source.h"

namespace {

// A value, and the function of the source that gave it that frees it.
struct Value {
    char* text;
    void (*release)(char*);
};

// The desktop's value for a GConf key that GConf has no value for, asked of
// the sources in the order in which GTK 3 in the same session reads them:
//  - in an X11 session (in a sandbox too), for a key that GNOME maps to a
//    setting GTK reads itself (gtk_settings.h): the XSETTINGS manager's
//    value, else GTK's settings.ini files', else, where the display answered
//    and no manager publishes it, GTK's own default (which may be null), as
//    GTK never reads GSettings there;
//  - else the GSettings key that GNOME maps the GConf key to (in a sandbox,
//    the portal's value of it first), as on Wayland, with no display, and
//    where the display cannot be asked.
Value desktopValue(const char* key, uint64_t portalEndedBefore) {
    if (xsettings_source::x11Session()) {
        const int setting = gsettings_source::gtkSetting(key);
        if (setting >= 0) {
            const auto index = static_cast<size_t>(setting);
            bool asked = false;
            if (char* const value = xsettings_source::lookUp(index, &asked)) return {value, xsettings_source::release};
            if (char* const value = settings_ini_source::lookUp(index)) return {value, settings_ini_source::release};
            if (asked) return {gtk_settings::gtkDefault(index), gtk_settings::release};
        }
    }
    return {gsettings_source::lookUp(key, portalEndedBefore), gsettings_source::release};
}

}  // namespace

extern "C" {

JNIEXPORT jstring JNICALL
Java_org_velmarro_nolk_icons_impl_XdgDirectory_getEnvironmentVariable(JNIEnv* env, jclass,
                                                                      jstring name) {
    jni_strings::Argument argument(env, name);
    if (argument.bytes() == nullptr) return nullptr;  // a null name, or the VM's OutOfMemoryError pending
    const char* const value = environment::value(argument.bytes());
    argument.release();
    return value == nullptr ? nullptr : jni_strings::newString(env, value);
}

JNIEXPORT void JNICALL
Java_org_velmarro_nolk_icons_impl_XdgDirectory_gConfInit(JNIEnv*, jclass) {
    gconf_source::initialise();
}

JNIEXPORT jstring JNICALL
Java_org_velmarro_nolk_icons_impl_XdgDirectory_getGconfValue(JNIEnv* env, jclass, jstring key) {
    jni_strings::Argument argument(env, key);
    if (argument.bytes() == nullptr) return nullptr;  // a null key, or the VM's OutOfMemoryError pending
    // GConf first; where it has no value (or is missing, or cannot answer),
    // the desktop's sources (above).  The portal's count is read before any
    // wait for the lock, GConf's included.
    const uint64_t portalEndedBefore = portal_source::endedSoFar();
    const gconf_source::Answer answer = gconf_source::lookUp(argument.bytes());
    if (answer.found == gconf_source::Found::kString) {
        argument.release();
        const jstring result = jni_strings::newString(env, answer.value);
        gconf_source::release(answer.value);
        return result;
    }
    if (answer.found != gconf_source::Found::kNothing) return nullptr;
    const Value value = desktopValue(argument.bytes(), portalEndedBefore);
    argument.release();
    if (value.text == nullptr) return nullptr;
    const jstring result = jni_strings::newString(env, value.text);
    value.release(value.text);
    return result;
}

}  // extern "C"
