// The native methods of org.velmarro.nolk.icons.impl.XdgDirectory.
//
// The VM binds each method to the function of its JNI short name.  The second
// parameter is never read, so the functions serve the methods whether the class
// declares them static (a jclass) or not (a jobject).
#ifndef XDGDIRECTORY_XDGDIRECTORY_H
#define XDGDIRECTORY_XDGDIRECTORY_H

#include <jni.h>

#ifdef __cplusplus
extern "C" {
#endif

// String getEnvironmentVariable(String name): the variable's current value, or
// null where it is unset, empty, or `name` is null.
JNIEXPORT jstring JNICALL
Java_org_velmarro_nolk_icons_impl_XdgDirectory_getEnvironmentVariable(JNIEnv* env, jclass cls,
                                                                      jstring name);

// void gConfInit(): starts the GLib type system that the GConf client needs;
// does nothing where GConf is not installed.
JNIEXPORT void JNICALL
Java_org_velmarro_nolk_icons_impl_XdgDirectory_gConfInit(JNIEnv* env, jclass cls);

// String getGconfValue(String key): the string stored at `key` in the user's
// GConf database or, where GConf has no value there (or is not installed), the
// desktop's value of the setting that GNOME maps `key` to, as its GTK
// applications show it: on X11, for the settings GTK reads itself, the
// XSETTINGS manager's, else GTK's settings.ini's, else GTK's own default; else
// the GSettings key's (in a Flatpak sandbox, the Settings portal's first).
// Null where none has a string, or `key` is invalid or null.
JNIEXPORT jstring JNICALL
Java_org_velmarro_nolk_icons_impl_XdgDirectory_getGconfValue(JNIEnv* env, jclass cls,
                                                             jstring key);

// Beside the methods, the library defines JNI_OnLoad and JNI_OnUnload
// (declared in jni.h), which the VM calls when a class loader loads the
// library and when that loader is collected: the copy counts its loaders,
// and gives back what it holds once the last has gone (sources/lifetime.h).

#ifdef __cplusplus
}
#endif

#endif
