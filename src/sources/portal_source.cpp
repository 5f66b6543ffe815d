#include "sources/portal_source.h"

#include <stdlib.h>
#include <string.h>
#include <unistd.h>

#include <atomic>

#include "sources/session_bus.h"

namespace portal_source {
namespace {

constexpr const char* kPortal = "org.freedesktop.portal.Desktop";
constexpr const char* kPortalPath = "/org/freedesktop/portal/desktop";
constexpr const char* kSettings = "org.freedesktop.portal.Settings";

// A reply's type: a tuple of one variant.  (G_VARIANT_TYPE would call a
// GLib function the library is not linked against.)
const GVariantType* const kOneVariant = reinterpret_cast<const GVariantType*>("(v)");

enum class Sandbox : int { kUnknown, kOutside, kInside };

// What the portal last answered for one key.
struct Answer {
    char* schema;  // malloc's memory
    char* key;
    char* text;  // GLib's memory; null: no string (or no answer)
    int64_t askedMs;
    int64_t retryAtMs;  // after a call that had no reply: not asked again before then
};

// Guarded by the copy's lock, constant-initialised like all its static data.
struct State {
    Sandbox sandbox;
    session_bus::Connection bus;  // the library's own connection to the session bus
    uint64_t versionOf;           // the connection (its generation) the version was read on
    guint32 version;              // the portal's Settings version; 0: not read yet
    Answer answers[kMaxAnswers];
    size_t answerCount;
    guint filter;            // the connection's filter of the portal's signals; 0: none
    uint64_t filterOf;       // the connection (its generation) it was added to
};
constinit State state = {Sandbox::kUnknown, {session_bus::Kind::kPrivate, nullptr, nullptr, false, 0, 0}, 0, 0, {},
                         0, 0, 0};

// The portal's SettingChanged signals, counted on each connection
// (session_bus::Notices).
constinit session_bus::Notices changes = {kSettings, "SettingChanged", {0}, nullptr};

using libraries::nowMs;

// What a call needs and gives: its deadline, whether it went unanswered,
// and whether the portal did not know it (another portal took the name).
struct Call {
    int64_t deadlineMs;
    bool noReply;
    bool unknown;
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
    GVariant* const reply = gio.connectionCallSync(state.bus.connection, kPortal, kPortalPath, interface, method,
                                                   gio.variantNew("(ss)", first, second),
                                                   kOneVariant, G_DBUS_CALL_FLAGS_NONE,
                                                   static_cast<gint>(left), nullptr, &error);
    if (error != nullptr) {
        call.noReply = error->domain == gio.ioErrorQuark() && error->code == G_IO_ERROR_TIMED_OUT;
        call.unknown = error->domain == gio.dbusErrorQuark() &&
                       (error->code == G_DBUS_ERROR_UNKNOWN_METHOD || error->code == G_DBUS_ERROR_UNKNOWN_INTERFACE ||
                        error->code == G_DBUS_ERROR_UNKNOWN_OBJECT || error->code == G_DBUS_ERROR_SERVICE_UNKNOWN ||
                        error->code == G_DBUS_ERROR_NAME_HAS_NO_OWNER);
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

// The portal's Settings version, read once per connection (a new bus may
// bring another portal); 0 where it cannot be.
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

// The kept answer for `key` of `schema`, or a new slot for it, or null
// where there is no room.
Answer* answerFor(const char* schema, const char* key) {
    for (size_t i = 0; i < state.answerCount; ++i) {
        Answer& answer = state.answers[i];
        if (strcmp(answer.schema, schema) == 0 && strcmp(answer.key, key) == 0) return &answer;
    }
    if (state.answerCount == kMaxAnswers) return nullptr;
    Answer answer = {strdup(schema), strdup(key), nullptr, 0, 0};
    if (answer.schema == nullptr || answer.key == nullptr) {
        free(answer.schema);
        free(answer.key);
        return nullptr;
    }
    state.answers[state.answerCount] = answer;
    return &state.answers[state.answerCount++];
}

// Has the portal's SettingChanged signals counted on a new connection: the
// filter, and the bus's match rule that sends them to it, asked for by
// `deadlineMs`.  Without them, changes show as the answers age.
void watchChanges(const libraries::Gio& gio, int64_t deadlineMs) {
    state.filterOf = state.bus.generation;
    state.filter = session_bus::watch(gio, state.bus.connection, changes);  // the last connection's went with it
    const int64_t left = deadlineMs - nowMs();
    if (state.filter == 0 || left <= 0) return;
    GError* error = nullptr;
    GVariant* const reply = gio.connectionCallSync(
        state.bus.connection, "org.freedesktop.DBus", "/org/freedesktop/DBus", "org.freedesktop.DBus", "AddMatch",
        gio.variantNew("(s)", "type='signal',interface='org.freedesktop.portal.Settings',member='SettingChanged'"),
        nullptr, G_DBUS_CALL_FLAGS_NONE, static_cast<gint>(left), nullptr, &error);
    if (reply != nullptr) gio.variantUnref(reply);
    if (error != nullptr) gio.errorFree(error);
}

// The portal asked, within kCallTimeoutMs; *noReply where it gave no reply
// in time, or a lookup before this one had none.
char* ask(const libraries::Gio& gio, const char* schema, const char* key, uint64_t endedBeforeWaiting,
          bool* noReply) {
    libraries::Replies replies = libraries::portalReplies();
    // The portal did not answer a lookup that ended while this caller waited:
    // asking again would hold it for the same timeout.
    if (replies.noReplySince(endedBeforeWaiting)) {
        *noReply = true;
        return nullptr;
    }

    // Connecting counts against the same bound as the calls.
    Call call = {nowMs() + kCallTimeoutMs, false, false};
    if (session_bus::get(gio, state.bus, call.deadlineMs, &call.noReply) == nullptr) {
        replies.ended(call.noReply);
        *noReply = call.noReply;
        return nullptr;
    }
    if (state.versionOf != state.bus.generation) {
        state.version = 0;  // a new bus may bring another portal
        state.versionOf = state.bus.generation;
    }
    if (state.filterOf != state.bus.generation) watchChanges(gio, call.deadlineMs);
    char* answer = nullptr;
    // Where the portal does not know the call, the one that owns the name
    // now is read anew, once.
    for (int tries = 0; tries < 2 && answer == nullptr && !call.noReply; ++tries) {
        call.unknown = false;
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
        if (!call.unknown) break;
        state.version = 0;
    }
    replies.ended(call.noReply);
    *noReply = call.noReply;
    return answer;
}

}  // namespace

uint64_t endedSoFar() { return libraries::portalReplies().endedSoFar(); }

unsigned changesSoFar() { return changes.count.load(std::memory_order_acquire); }

char* read(const libraries::Gio& gio, const char* schema, const char* key, uint64_t endedBeforeWaiting,
           int64_t maxAgeMs) {
    if (!inSandbox()) return nullptr;
    const int64_t now = nowMs();
    Answer* const kept = answerFor(schema, key);
    if (kept != nullptr && kept->askedMs != 0 && maxAgeMs > 0 &&
        (now - kept->askedMs < maxAgeMs || now < kept->retryAtMs)) {
        return kept->text != nullptr ? gio.strdup(kept->text) : nullptr;
    }
    bool noReply = false;
    char* const text = ask(gio, schema, key, endedBeforeWaiting, &noReply);
    if (kept != nullptr) {
        gio.free(kept->text);
        kept->text = text != nullptr ? gio.strdup(text) : nullptr;
        kept->askedMs = nowMs();
        kept->retryAtMs = noReply ? kept->askedMs + kRetryAfterNoReplyMs : 0;
    }
    return text;
}

void giveBack() {
    // Anything held means GIO was opened, so this opens nothing.
    const libraries::Gio* const gio =
        state.bus.connection != nullptr || state.bus.pending || state.bus.context != nullptr || state.answerCount > 0
            ? libraries::gio()
            : nullptr;
    if (gio != nullptr) session_bus::unwatch(*gio, state.bus.connection, state.filter);
    state.filter = 0;
    state.filterOf = 0;
    if (gio != nullptr) session_bus::giveBack(*gio, state.bus);
    for (size_t i = 0; i < state.answerCount; ++i) {
        free(state.answers[i].schema);
        free(state.answers[i].key);
        if (gio != nullptr) gio->free(state.answers[i].text);
    }
    state.answerCount = 0;
    state.version = 0;
    state.versionOf = 0;
}

}  // namespace portal_source
