// The part of GConf's and GObject's C interface that the library calls,
// declared here so that the library builds where GConf's development files are
// not installed.  GConf's interface has not changed since 2013.  The library
// never links against these functions: each is found with dlsym, and the
// types here are those of the pointers it is called through.
// tests/unit/gconf_abi_agreement.cpp checks each one against GConf's own
// headers at compile time, wherever those are installed.
#ifndef XDGDIRECTORY_GCONF_ABI_H
#define XDGDIRECTORY_GCONF_ABI_H

#include <glib.h>

extern "C" {
typedef struct _GConfClient GConfClient;
}

namespace gconf_abi {

// libgconf-2.so.4
using ClientGetDefault = GConfClient* (*)();
using ClientGetString = gchar* (*)(GConfClient* client, const gchar* key, GError** error);
using ValidKey = gboolean (*)(const gchar* key, gchar** whyInvalid);
using ErrorQuark = GQuark (*)();

// libgobject-2.0.so.0, which GConf needs
using ObjectUnref = void (*)(gpointer object);
using TypeInit = void (*)();

// Codes of GConf's errors (GConfError) that the library tells apart.
constexpr gint kErrorNoServer = 2;      // the daemon could not be reached or gave no reply
constexpr gint kErrorTypeMismatch = 8;  // the key holds a value of another type

}  // namespace gconf_abi

#endif
