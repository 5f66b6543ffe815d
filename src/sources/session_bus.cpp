#include "sources/session_bus.h"

#include <stdlib.h>
#include <string.h>
#include <sys/stat.h>

#include "platform/process_shared.h"

namespace session_bus {
namespace {

using libraries::nowMs;

// The table the callbacks below use: they run only inside get() and
// giveBack(), which have it, under the copy's lock.
constinit const libraries::Gio* callbackGio = nullptr;

void take(Connection& bus, GDBusConnection* connection) {
    const libraries::Gio& gio = *callbackGio;
    bus.pending = false;
    if (connection == nullptr) return;
    if (gio.connectionIsClosed(connection)) {
        // GIO handed back a shared connection to a bus that has gone.
        gio.objectUnref(connection);
        return;
    }
    if (bus.kind == Kind::kShared) {
        process_shared::Lock lock;
        if (process_shared::record().gioOrigin == process_shared::kGioLoadedByLibrary) {
            gio.connectionSetExitOnClose(connection, FALSE);
        }
    }
    bus.connection = connection;
    ++bus.generation;
}

void sharedMade(GObject*, GAsyncResult* result, gpointer data) {
    GError* error = nullptr;
    GDBusConnection* const connection = callbackGio->busGetFinish(result, &error);
    if (error != nullptr) callbackGio->errorFree(error);
    take(*static_cast<Connection*>(data), connection);
}

void privateMade(GObject*, GAsyncResult* result, gpointer data) {
    GError* error = nullptr;
    GDBusConnection* const connection = callbackGio->connectionNewForAddressFinish(result, &error);
    if (error != nullptr) callbackGio->errorFree(error);
    take(*static_cast<Connection*>(data), connection);
}

gboolean timedOut(gpointer) { return G_SOURCE_REMOVE; }

// Whether the process knows the session bus's address without starting a
// bus: DBUS_SESSION_BUS_ADDRESS, or the "bus" socket in XDG_RUNTIME_DIR.
bool addressKnown() {
    const char* const address = getenv("DBUS_SESSION_BUS_ADDRESS");
    if (address != nullptr && address[0] != '\0') return true;
    const char* const runtime = getenv("XDG_RUNTIME_DIR");
    if (runtime == nullptr || runtime[0] != '/') return false;
    char path[4096];
    const size_t length = strlen(runtime);
    if (length + sizeof "/bus" > sizeof path) return false;
    memcpy(path, runtime, length);
    memcpy(path + length, "/bus", sizeof "/bus");
    struct stat st;
    return stat(path, &st) == 0 && S_ISSOCK(st.st_mode);
}

// Asks for a connection, told of on bus.context.
bool ask(const libraries::Gio& gio, Connection& bus) {
    if (!addressKnown()) return false;
    if (bus.context == nullptr) bus.context = gio.mainContextNew();
    gio.mainContextPushThreadDefault(bus.context);
    bool asked = true;
    if (bus.kind == Kind::kShared) {
        gio.busGet(G_BUS_TYPE_SESSION, nullptr, sharedMade, &bus);
    } else {
        GError* error = nullptr;
        gchar* const address = gio.addressGetForBusSync(G_BUS_TYPE_SESSION, nullptr, &error);
        if (error != nullptr) gio.errorFree(error);
        asked = address != nullptr;
        if (asked) {
            const auto flags = static_cast<GDBusConnectionFlags>(G_DBUS_CONNECTION_FLAGS_AUTHENTICATION_CLIENT |
                                                                 G_DBUS_CONNECTION_FLAGS_MESSAGE_BUS_CONNECTION);
            gio.connectionNewForAddress(address, flags, nullptr, nullptr, privateMade, &bus);
        }
        gio.free(address);
    }
    gio.mainContextPopThreadDefault(bus.context);
    bus.pending = asked;
    return asked;
}

// Runs what the context has ready; with a deadline, waits for the pending
// connection until then.
void await(const libraries::Gio& gio, Connection& bus, int64_t deadlineMs) {
    while (gio.mainContextIteration(bus.context, FALSE)) {
    }
    while (bus.pending) {
        const int64_t left = deadlineMs - nowMs();
        if (left <= 0) return;
        GSource* const timeout = gio.timeoutSourceNew(static_cast<guint>(left));
        gio.sourceSetCallback(timeout, timedOut, nullptr, nullptr);
        gio.sourceAttach(timeout, bus.context);
        gio.mainContextIteration(bus.context, TRUE);
        gio.sourceDestroy(timeout);
        gio.sourceUnref(timeout);
    }
}

}  // namespace

GDBusConnection* get(const libraries::Gio& gio, Connection& bus, int64_t deadlineMs, bool* noReply) {
    *noReply = false;
    callbackGio = &gio;
    if (bus.connection != nullptr && gio.connectionIsClosed(bus.connection)) {
        gio.objectUnref(bus.connection);
        bus.connection = nullptr;
        bus.retryAtMs = nowMs() + kRetryMs;
    }
    if (bus.connection != nullptr) return bus.connection;
    if (bus.pending) {
        // Asked for by an earlier lookup: taken if it has come, not waited for.
        await(gio, bus, 0);
        return bus.connection;
    }
    const int64_t now = nowMs();
    if (now < bus.retryAtMs) return nullptr;
    bus.retryAtMs = now + kRetryMs;
    if (!ask(gio, bus)) return nullptr;
    await(gio, bus, deadlineMs);
    *noReply = bus.pending;
    return bus.connection;
}

void giveBack(const libraries::Gio& gio, Connection& bus) {
    callbackGio = &gio;
    if (bus.context != nullptr) await(gio, bus, 0);
    if (bus.connection != nullptr) {
        // A private connection is closed now; a shared one stays open for
        // whoever else holds it.
        if (bus.kind == Kind::kPrivate) gio.connectionClose(bus.connection, nullptr, nullptr, nullptr);
        gio.objectUnref(bus.connection);
        bus.connection = nullptr;
    }
    if (bus.context != nullptr) {
        // What the close queued is run off before the context goes.
        await(gio, bus, 0);
        gio.mainContextUnref(bus.context);
        bus.context = nullptr;
    }
    bus.pending = false;
    bus.retryAtMs = 0;
}

}  // namespace session_bus
