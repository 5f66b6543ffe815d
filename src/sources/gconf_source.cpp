#include "sources/gconf_source.h"

#include <string.h>

#include "sources/session_bus.h"
#include "platform/files.h"
#include "platform/libraries.h"
#include "platform/process_shared.h"

namespace gconf_source {
namespace {

// Longer keys are refused without asking GConf, whose lookup time grows with
// the square of a key's component count.
constexpr size_t kMaxKeyLength = 4096;

// The variables that name the session bus, as libdbus finds it.
constexpr const char* kBusVariables[] = {"DBUS_SESSION_BUS_ADDRESS", "XDG_RUNTIME_DIR"};

// Whether the bus answered, for the address it was asked at.  Guarded by the
// copy's lock.
struct Probe {
    bool asked;
    bool answered;
    uint64_t address;             // files::environmentOf(kBusVariables) when asked
    session_bus::Connection bus;  // the library's own, let go once it has come
};
constinit Probe probe = {false, false, 0, {session_bus::Kind::kPrivate, nullptr, nullptr, false, 0, 0}};

}  // namespace

void initialise() {
    if (const libraries::Gconf* const gconf = libraries::gconf()) gconf->typeInit();
}

bool mayAsk() {
    const libraries::Gio* const gio = libraries::gio();
    const libraries::Glib* const glib = libraries::glib();
    if (libraries::gconf() == nullptr || gio == nullptr || glib == nullptr) return false;
    const uint64_t address = files::environmentOf(kBusVariables, 2);
    if (probe.asked && address != probe.address) {
        session_bus::giveBack(*gio, probe.bus);
        probe.asked = probe.answered = false;
    }
    if (probe.answered) return true;
    {
        const process_shared::Lock processLock;
        process_shared::installHandlers(glib->logging);
    }
    const process_shared::Quiet quiet(glib->logging);
    // The first ask waits; later ones take the connection once it has come
    // (or ask anew once it failed, no sooner than the bus's retry).
    bool noReply = false;
    const int64_t deadline = probe.asked ? 0 : libraries::nowMs() + session_bus::kTimeoutMs;
    probe.asked = true;
    probe.address = address;
    if (session_bus::get(*gio, probe.bus, deadline, &noReply) != nullptr) {
        probe.answered = true;
        session_bus::giveBack(*gio, probe.bus);  // GConf makes its own
    }
    return probe.answered;
}

bool refuses(const char* key) {
    if (strnlen(key, kMaxKeyLength + 1) > kMaxKeyLength) return true;
    const libraries::Gconf* const gconf = libraries::gconf();
    // The check reads nothing shared, so it needs no lock.
    return gconf != nullptr && !gconf->validKey(key, nullptr);
}

void giveBack() {
    if (probe.asked) {
        if (const libraries::Gio* const gio = libraries::gio()) session_bus::giveBack(*gio, probe.bus);
    }
    probe = {false, false, 0, {session_bus::Kind::kPrivate, nullptr, nullptr, false, 0, 0}};
}

uint64_t endedSoFar() { return libraries::gconfReplies().endedSoFar(); }

Answer lookUp(const char* key, uint64_t endedBefore) {
    // GConf aborts the process on a malformed key, so such keys never reach it.
    if (refuses(key)) return {Found::kRefused, nullptr};
    const libraries::Gconf* const gconf = libraries::gconf();
    const libraries::Glib* const glib = libraries::glib();
    if (gconf == nullptr || glib == nullptr) return {Found::kNothing, nullptr};

    // GConf is not thread-safe: its calls take turns with every copy's.
    const process_shared::Lock lock;
    // The daemon did not answer a lookup that ended while this caller waited:
    // asking again would hold it for the same timeout.
    if (libraries::gconfReplies().noReplySince(endedBefore)) return {Found::kNothing, nullptr};

    // GConf reports a bus it cannot reach with a warning on stderr, once per
    // lookup, whatever error record it is given: dropped on this thread
    // while it asks.
    process_shared::installHandlers(glib->logging);
    const process_shared::Quiet quiet(glib->logging);
    Answer answer = {Found::kNothing, nullptr};
    bool noReply = false;
    if (GConfClient* const client = gconf->clientGetDefault()) {
        // With an error record of its own, GConf reports its failures here
        // instead of on the host's stderr.
        GError* error = nullptr;
        answer.value = gconf->clientGetString(client, key, &error);
        if (answer.value != nullptr) {
            answer.found = Found::kString;
        } else if (error != nullptr && error->domain == gconf->errorQuark()) {
            if (error->code == gconf_abi::kErrorTypeMismatch) answer.found = Found::kOtherType;
            noReply = error->code == gconf_abi::kErrorNoServer;
        }
        if (error != nullptr) gconf->errorFree(error);
        gconf->objectUnref(client);
    }
    libraries::gconfReplies().ended(noReply);
    return answer;
}

void release(char* value) {
    // A value exists only where GConf was opened.
    if (value != nullptr) libraries::gconf()->free(value);
}

}  // namespace gconf_source
