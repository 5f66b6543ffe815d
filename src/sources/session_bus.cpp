#include "sources/session_bus.h"

#include <errno.h>
#include <fcntl.h>
#include <pthread.h>
#include <signal.h>
#include <stdint.h>
#include <stdlib.h>
#include <string.h>
#include <sys/eventfd.h>
#include <sys/stat.h>
#include <unistd.h>

#include <atomic>

#include "platform/files.h"
#include "platform/process_shared.h"
#include "platform/sigpipe_kept.h"

namespace session_bus {
namespace {

using libraries::nowMs;

// The table the callbacks below use: they run only inside get() and
// giveBack(), which have it, under the copy's lock.
constinit const libraries::Gio* callbackGio = nullptr;

// The bus address (files::environmentOf the variables that name it) at
// which a connection was waited for and gave no reply; under the copy's
// lock.
constinit bool silent = false;
constinit uint64_t silentAddress = 0;

constexpr const char* kAddressVariables[] = {"DBUS_SESSION_BUS_ADDRESS", "XDG_RUNTIME_DIR"};
uint64_t addressNow() { return files::environmentOf(kAddressVariables, 2); }

// Whether GIO's socket class is up (for this copy), under the copy's lock.
constinit bool socketsReady = false;

// The shared connections are the library's to change (GIO was brought in by
// it), known once the first is asked for, under the copy's lock.  Not given
// back: the hook below stays installed for the process, as GLib has no way
// to remove one that may be running.
constinit bool sharedAreOurs = false;
constinit bool hookInstalled = false;

// The thread that runs a kShared connection's main context now, as a number;
// 0 where none does.  Read by the hook on whatever thread GLib emits on.
constinit std::atomic<uintptr_t> dispatching{0};

uintptr_t self() { return static_cast<uintptr_t>(pthread_self()); }

// GDBus's "closed", on any connection: where it is emitted while the
// library runs a shared connection's context, the connection is one made on
// that context, and exit-on-close is turned off before the signal's own
// handler runs (emission hooks run before a RUN_LAST signal's class handler).
gboolean closedHook(GSignalInvocationHint*, guint count, const GValue* values, gpointer) {
    if (count > 0 && dispatching.load(std::memory_order_acquire) == self()) {
        auto* const connection = static_cast<GDBusConnection*>(callbackGio->valueGetObject(&values[0]));
        if (connection != nullptr) callbackGio->connectionSetExitOnClose(connection, FALSE);
    }
    return TRUE;  // stays
}

void take(Connection& bus, GDBusConnection* connection) {
    const libraries::Gio& gio = *callbackGio;
    bus.pending = false;
    if (connection == nullptr) return;
    // First, closed or not: GDBus's "closed" handler may be queued behind
    // this callback, and would raise SIGTERM.
    if (bus.kind == Kind::kShared && sharedAreOurs) gio.connectionSetExitOnClose(connection, FALSE);
    if (gio.connectionIsClosed(connection)) {
        // GIO handed back a shared connection to a bus that has gone.
        gio.objectUnref(connection);
        return;
    }
    bus.connection = connection;
    ++bus.generation;
    silent = false;  // the bus answers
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

// Whether the last close asked for has been told of; under the copy's lock.
constinit bool closeDone = false;

void closed(GObject* connection, GAsyncResult* result, gpointer) {
    callbackGio->connectionCloseFinish(reinterpret_cast<GDBusConnection*>(connection), result, nullptr);
    closeDone = true;
}

// Runs `context` once, waiting for something to run until `deadlineMs` at most.
void runUntil(const libraries::Gio& gio, GMainContext* context, int64_t deadlineMs) {
    const int64_t left = deadlineMs - nowMs();
    if (left <= 0) return;
    GSource* const timeout = gio.timeoutSourceNew(static_cast<guint>(left));
    gio.sourceSetCallback(timeout, timedOut, nullptr, nullptr);
    gio.sourceAttach(timeout, context);
    gio.mainContextIteration(context, TRUE);
    gio.sourceDestroy(timeout);
    gio.sourceUnref(timeout);
}

}  // namespace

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
    return stat(path, &st) == 0 && S_ISSOCK(st.st_mode) && st.st_uid == getuid();
}

namespace {

// Whether the shared connections are the library's, and its hook on
// "closed" installed where they are: once, before the first is asked for.
void knowShared(const libraries::Gio& gio) {
    if (hookInstalled) return;
    {
        const process_shared::Lock lock;
        sharedAreOurs = process_shared::record().gioOrigin == process_shared::kGioLoadedByLibrary;
    }
    if (sharedAreOurs) {
        // A signal is found once its class has started; the class stays.
        gpointer const connections = gio.typeClassRef(gio.connectionGetType());
        const guint closed = gio.signalLookup("closed", gio.connectionGetType());
        if (closed != 0) gio.signalAddEmissionHook(closed, 0, closedHook, nullptr, nullptr);
        gio.typeClassUnref(connections);
    }
    hookInstalled = true;
}

// Asks for a connection, told of on bus.context.
bool ask(const libraries::Gio& gio, Connection& bus) {
    if (!addressKnown()) return false;
    if (bus.kind == Kind::kShared) knowShared(gio);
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
// connection until then.  While a shared connection's context runs, the
// hook on "closed" knows it runs on this thread.
void await(const libraries::Gio& gio, Connection& bus, int64_t deadlineMs) {
    if (bus.kind == Kind::kShared) dispatching.store(self(), std::memory_order_release);
    while (gio.mainContextIteration(bus.context, FALSE)) {
    }
    while (bus.pending && nowMs() < deadlineMs) runUntil(gio, bus.context, deadlineMs);
    if (bus.kind == Kind::kShared) dispatching.store(0, std::memory_order_release);
}

}  // namespace

namespace {

void startSocketClass(void* gio) {
    const auto& functions = *static_cast<const libraries::Gio*>(gio);
    functions.typeClassUnref(functions.typeClassRef(functions.socketGetType()));
}

}  // namespace

void readySockets(const libraries::Gio& gio) {
    if (socketsReady) return;
    const process_shared::Lock lock;
    // GIO's own calls leave SIGPIPE as it is while the class starts; where
    // they cannot be redirected, the host's disposition is put back after.
    void* const functions = const_cast<libraries::Gio*>(&gio);
    if (!sigpipe_kept::withSigpipeKept(reinterpret_cast<const void*>(gio.socketGetType), startSocketClass, functions)) {
        struct sigaction host;
        sigaction(SIGPIPE, nullptr, &host);
        startSocketClass(functions);
        sigaction(SIGPIPE, &host, nullptr);
    }
    socketsReady = true;
}

GDBusConnection* get(const libraries::Gio& gio, Connection& bus, int64_t deadlineMs, bool* noReply) {
    *noReply = false;
    callbackGio = &gio;
    readySockets(gio);
    // A bus that gave no reply is not waited for again at the same address.
    const uint64_t address = addressNow();
    if (silent && address != silentAddress) silent = false;
    if (silent) deadlineMs = 0;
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
    if (bus.pending && deadlineMs > 0) {
        silent = true;
        silentAddress = address;
    }
    return bus.connection;
}

void giveBack(const libraries::Gio& gio, Connection& bus) {
    callbackGio = &gio;
    if (bus.context != nullptr) await(gio, bus, 0);
    if (bus.connection != nullptr) {
        // A private connection is closed now; a shared one stays open for
        // whoever else holds it.  The close is told of on the Connection's
        // own context, and waited for there, briefly: told of on the
        // process's default context, which nothing runs in a JVM, its task
        // would hold the connection, and the connection its context, for
        // ever (a descriptor each).
        if (bus.kind == Kind::kPrivate) {
            closeDone = false;
            gio.mainContextPushThreadDefault(bus.context);
            gio.connectionClose(bus.connection, nullptr, closed, nullptr);
            gio.mainContextPopThreadDefault(bus.context);
            const int64_t deadline = nowMs() + kCloseMs;
            while (!closeDone && nowMs() < deadline) runUntil(gio, bus.context, deadline);
        }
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

namespace {

// The process's notice descriptor, and the process it was made in; see
// Notices.
constinit std::atomic<int> noticeFd{-1};
constinit std::atomic<pid_t> noticePid{0};

GDBusMessage* countNotice(GDBusConnection*, GDBusMessage* message, gboolean incoming, gpointer data) {
    auto* const notices = static_cast<Notices*>(data);
    const libraries::Gio* const gio = notices->gio;
    if (!incoming || gio->messageGetMessageType(message) != G_DBUS_MESSAGE_TYPE_SIGNAL) return message;
    const char* const interface = gio->messageGetInterface(message);
    const char* const member = gio->messageGetMember(message);
    if (interface == nullptr || member == nullptr || strcmp(interface, notices->interface) != 0 ||
        strcmp(member, notices->member) != 0) {
        return message;
    }
    notices->count.fetch_add(1, std::memory_order_release);
    const int fd = noticeFd.load(std::memory_order_acquire);
    const uint64_t one = 1;
    if (fd >= 0) {
        while (write(fd, &one, sizeof one) < 0 && errno == EINTR) {
        }
    }
    return message;
}

// The process's own notice descriptor, made where there is none (or only
// the parent's, after fork()); -1 where none can be made.
int makeNoticeDescriptor() {
    const pid_t self = getpid();
    int fd = noticeFd.load(std::memory_order_acquire);
    if (fd >= 0 && noticePid.load(std::memory_order_relaxed) == self) return fd;
    const int made = eventfd(0, EFD_CLOEXEC | EFD_NONBLOCK);
    if (made < 0) return -1;  // (an inherited one is the parent's, and not to be read here)
    if (fd >= 0) {
        // The parent's in the same number, so that it is never free.
        const bool replaced = dup3(made, fd, O_CLOEXEC) >= 0;
        close(made);
        if (!replaced) return -1;
    } else {
        fd = made;
    }
    noticePid.store(self, std::memory_order_relaxed);
    noticeFd.store(fd, std::memory_order_release);
    return fd;
}

}  // namespace

guint watch(const libraries::Gio& gio, GDBusConnection* connection, Notices& notices) {
    if (connection == nullptr || makeNoticeDescriptor() < 0) return 0;
    notices.gio = &gio;
    return gio.connectionAddFilter(connection, countNotice, &notices, nullptr);
}

void unwatch(const libraries::Gio& gio, GDBusConnection* connection, guint filter) {
    if (connection != nullptr && filter != 0) gio.connectionRemoveFilter(connection, filter);
}

int noticeDescriptor() {
    if (noticeFd.load(std::memory_order_acquire) < 0) return -1;
    return makeNoticeDescriptor();
}

}  // namespace session_bus
