#include "sources/portal_source.h"

#include <unistd.h>

namespace portal_source {
namespace {

constexpr const char* kPortal = "org.freedesktop.portal.Desktop";
constexpr const char* kPortalPath = "/org/freedesktop/portal/desktop";
constexpr const char* kSettings = "org.freedesktop.portal.Settings";

// A reply's type: a tuple of one variant.  (G_VARIANT_TYPE would call a
// GLib function the library is not linked against.)
const GVariantType* const kOneVariant = reinterpret_cast<const GVariantType*>("(v)");

enum class Sandbox : int { kUnknown, kOutside, kInside };

// Guarded by the library's lock, constant-initialised like all its static data.
struct State {
    Sandbox sandbox;
    GDBusConnection* bus;  // GIO's shared session bus, one reference of it ours
    guint32 version;       // the portal's Settings version; 0: not read yet
};
constinit State state = {};

using libraries::nowMs;

// What a call needs and gives: its deadline, and whether it went unanswered.
struct Call {
    int64_t deadlineMs;
    bool noReply;
};

// The reply to one method call with two strings, of type "(v)", or null.  No
// reply within the deadline marks the call unanswered.
GVariant* callPortal(const libraries::Gio& gio, Call& call, const char* interface, const char* method,
                     const char* first, const char* second) {
    const int64_t left = call.deadlineMs - nowMs();
    if (left <= 0) {
        call.noReply = true;
        return nullptr;
    }
    GError* error = nullptr;
    // The call takes the floating parameters.
    GVariant* const reply = gio.connectionCallSync(state.bus, kPortal, kPortalPath, interface, method,
                                                   gio.variantNew("(ss)", first, second),
                                                   kOneVariant, G_DBUS_CALL_FLAGS_NONE,
                                                   static_cast<gint>(left), nullptr, &error);
    if (error != nullptr) {
        call.noReply = error->domain == gio.ioErrorQuark() && error->code == G_IO_ERROR_TIMED_OUT;
        gio.errorFree(error);
    }
    return reply;
}

// The value inside a reply of type "(v)", unwrapped `depth` times; null
// where it is wrapped less deeply.  Consumes the reply.
GVariant* unwrap(const libraries::Gio& gio, GVariant* reply, int depth) {
    GVariant* value = gio.variantGetChildValue(reply, 0);
    gio.variantUnref(reply);
    for (int i = 0; i < depth; ++i) {
        if (!gio.variantIsOfType(value, G_VARIANT_TYPE_VARIANT)) {
            gio.variantUnref(value);
            return nullptr;
        }
        GVariant* const inner = gio.variantGetVariant(value);
        gio.variantUnref(value);
        value = inner;
    }
    return value;
}

// The portal's Settings version, read once per process; 0 where it cannot be.
guint32 version(const libraries::Gio& gio, Call& call) {
    if (state.version != 0) return state.version;
    GVariant* const reply = callPortal(gio, call, "org.freedesktop.DBus.Properties", "Get", kSettings, "version");
    if (reply == nullptr) return 0;
    if (GVariant* const value = unwrap(gio, reply, 1)) {
        if (gio.variantIsOfType(value, G_VARIANT_TYPE_UINT32)) state.version = gio.variantGetUint32(value);
        gio.variantUnref(value);
    }
    return state.version;
}

// Whether the process runs in a Flatpak sandbox, checked once.
bool inSandbox() {
    if (state.sandbox == Sandbox::kUnknown) {
        state.sandbox = access("/.flatpak-info", F_OK) == 0 ? Sandbox::kInside : Sandbox::kOutside;
    }
    return state.sandbox == Sandbox::kInside;
}

// GIO's shared session bus, or null where there is none.
GDBusConnection* bus(const libraries::Gio& gio) {
    if (state.bus != nullptr && gio.connectionIsClosed(state.bus)) {
        gio.objectUnref(state.bus);
        state.bus = nullptr;
        state.version = 0;  // a new bus may bring another portal
    }
    if (state.bus == nullptr) {
        GError* error = nullptr;
        state.bus = gio.busGetSync(G_BUS_TYPE_SESSION, nullptr, &error);
        if (error != nullptr) gio.errorFree(error);
    }
    return state.bus;
}

}  // namespace

uint64_t endedSoFar() { return libraries::portalReplies().endedSoFar(); }

char* read(const libraries::Gio& gio, const char* schema, const char* key, uint64_t endedBeforeWaiting) {
    if (!inSandbox()) return nullptr;
    libraries::Replies& replies = libraries::portalReplies();
    // The portal did not answer a lookup that ended while this caller waited:
    // asking again would hold it for the same timeout.
    if (replies.noReplySince(endedBeforeWaiting)) return nullptr;
    if (bus(gio) == nullptr) return nullptr;

    Call call = {nowMs() + kCallTimeoutMs, false};
    char* answer = nullptr;
    const guint32 portalVersion = version(gio, call);
    if (portalVersion != 0) {
        const bool readOne = portalVersion >= 2;
        GVariant* const reply = callPortal(gio, call, kSettings, readOne ? "ReadOne" : "Read", schema, key);
        // ReadOne's value comes in one variant; Read's in a variant in a variant.
        if (GVariant* const value = reply == nullptr ? nullptr : unwrap(gio, reply, readOne ? 1 : 2)) {
            if (gio.variantIsOfType(value, G_VARIANT_TYPE_STRING)) answer = gio.variantDupString(value, nullptr);
            gio.variantUnref(value);
        }
    }
    replies.ended(call.noReply);
    return answer;
}

}  // namespace portal_source
