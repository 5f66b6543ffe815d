// Compiles only if the library's own declarations of GConf, GObject and GLib
// (src/platform/gconf_abi.h) agree with the headers those libraries install.
#include <gconf/gconf-client.h>
#include <gconf/gconf.h>
#include <glib-object.h>

#include <type_traits>

// Declared again by the library: the two typedefs of GConfClient must agree,
// or this does not compile.
#include "platform/gconf_abi.h"

template <class Declared, class Actual>
constexpr bool same = std::is_same_v<Declared, Actual>;

static_assert(same<gconf_abi::ClientGetDefault, decltype(&gconf_client_get_default)>);
static_assert(same<gconf_abi::ClientGetString, decltype(&gconf_client_get_string)>);
static_assert(same<gconf_abi::ValidKey, decltype(&gconf_valid_key)>);
static_assert(same<gconf_abi::ErrorQuark, decltype(&gconf_error_quark)>);
static_assert(same<gconf_abi::ObjectUnref, decltype(&g_object_unref)>);
G_GNUC_BEGIN_IGNORE_DEPRECATIONS
static_assert(same<gconf_abi::TypeInit, decltype(&g_type_init)>);
G_GNUC_END_IGNORE_DEPRECATIONS

static_assert(gconf_abi::kErrorNoServer == GCONF_ERROR_NO_SERVER);
static_assert(gconf_abi::kErrorTypeMismatch == GCONF_ERROR_TYPE_MISMATCH);
