// What every copy of the library in the process shares: the one record that
// two plugins' copies, a copy reloaded from another file, and copies of
// other versions all use, so that together they behave as one library.
//
// Shared with whom: every copy of libxdgdirectory.so mapped in the process,
// of this version or a later one.  Each copy defines a record under the
// exported name kSymbol; the record of the first copy loaded (the first in
// the dynamic linker's list of loaded objects that defines the name) is the
// one all of them use.  The library is linked with -z nodelete, so that
// copy, its code and its record stay mapped until the process ends, even
// after the JVM has unloaded it.
//
// Until when: the process's end.  Nothing here is ever freed or reset.
//
// What is shared, and why:
//  - `lock`, the process lock: GConf is not thread-safe, so every call into
//    it, from any copy, is made under this lock; so are the start of GIO's
//    socket class (which would change SIGPIPE's disposition, and is kept
//    from it: platform/sigpipe_kept.h) and the installing of the log handlers below.
//  - `gconfReplies`: the record of GConf lookups that had no reply, so that
//    a caller of any copy that waited behind an unanswered lookup does not
//    wait out libdbus's timeout again.
//  - `quiet` and `handlersInstalled`: GConf, GIO, dconf, and GLib and
//    GObject beneath them, print warnings
//    that are the library's to drop.  GLib hands out log handler ids racily,
//    so handlers added and removed per call could remove a host's handler
//    or leave one of the library's behind.  Instead one handler per domain
//    is installed once for the process and stays: it drops the quieted
//    levels raised on a thread that is inside a lookup (`quiet` set, a
//    GPrivate), and hands every other message to GLib's default handler.
//  - `gioOrigin`: whether GIO was already in the process when the first copy
//    needed it, which decides whose GIO session connection is whose.
//
// The layout is fixed for good: a later version may only append members
// (and read `size` before it uses one it appended), so that a copy of any
// version can use the record of any other.
#ifndef XDGDIRECTORY_PROCESS_SHARED_H
#define XDGDIRECTORY_PROCESS_SHARED_H

#include <pthread.h>
#include <stdint.h>

#include <atomic>

#include <glib.h>

namespace process_shared {

constexpr const char* kSymbol = "xdgdirectory_process_shared_v1";

// What the first copy to need GIO found.
enum GioOrigin : int32_t {
    kGioUnknown = 0,
    kGioLoadedByLibrary = 1,  // no GIO in the process before: its shared session connection is the library's
    kGioLoadedBefore = 2,     // GIO was there already: a shared connection may be the host's
};

// The record of unanswered lookups (see libraries::Replies for its use).
struct Replies {
    std::atomic<uint64_t> ended;  // lookups ended so far; written under `lock`
    uint64_t lastNoReply;         // the count at which the last unanswered lookup ended
};

struct Record {
    uint32_t size;  // sizeof(Record) of the copy that defined it
    pthread_mutex_t lock;
    Replies gconfReplies;
    GPrivate quiet;             // non-null while the thread is inside a lookup
    int32_t handlersInstalled;  // under `lock`
    int32_t gioOrigin;          // a GioOrigin; under `lock`
};

// The process's record: the first copy's, found at the first call.
Record& record();

// Holds the process lock while it lives.  Taken after the copy's own lock
// where both are held, never before it.
class Lock {
public:
    Lock();
    ~Lock();
    Lock(const Lock&) = delete;
    Lock& operator=(const Lock&) = delete;
};

// GLib's functions that the handlers need, in the copy that installs them.
struct Logging {
    decltype(&g_log_set_handler) setHandler;
    decltype(&g_log_default_handler) defaultHandler;
    decltype(&g_private_get) privateGet;
    decltype(&g_private_set) privateSet;
};

// Installs the quieting handlers once for the process (GConf's warnings and
// lesser messages; GIO's and dconf's criticals too).  Call it with the
// process lock held.
void installHandlers(const Logging& logging);

// Marks the calling thread as inside a lookup while it lives, so that the
// handlers drop what GConf, GIO and dconf print on it.
class Quiet {
public:
    explicit Quiet(const Logging& logging);
    ~Quiet();
    Quiet(const Quiet&) = delete;
    Quiet& operator=(const Quiet&) = delete;

private:
    const Logging& logging_;
    void* outer_;
};

}  // namespace process_shared

#endif
