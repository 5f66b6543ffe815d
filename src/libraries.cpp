// The library's static data: the lock, the tables of functions found with
// dlsym, and what GConf's lookups need to know of each other.  All of it is
// constant-initialised: loading the library runs no code of its own.
#include "libraries.h"

#include <dlfcn.h>
#include <pthread.h>

#include <atomic>

namespace libraries {
namespace {

enum class Load : int { kUntried, kOpened, kUnavailable };

struct State {
    // Guards GConf and every write below but the atomics' own.
    pthread_mutex_t lock;
    // Written once, under the lock, from kUntried to one of the others; the
    // table is complete before kOpened is stored (release), so a reader that
    // sees kOpened (acquire) may use it without the lock.
    std::atomic<Load> gconfLoad;
    Gconf gconf;
    // GConf lookups ended, and the count at which the last one that had no
    // reply from the daemon ended: a caller that was waiting for the lock then
    // need not wait out the same timeout again.  The count is written under
    // the lock and read before it is taken.
    std::atomic<uint64_t> gconfEnded;
    uint64_t gconfLastNoReply;
};

constinit State state = {PTHREAD_MUTEX_INITIALIZER, {Load::kUntried}, {}, {0}, 0};

template <class Function>
bool find(void* handle, const char* name, Function& function) {
    function = reinterpret_cast<Function>(dlsym(handle, name));
    return function != nullptr;
}

bool openGconf(Gconf& table) {
    void* const handle = dlopen("libgconf-2.so.4", RTLD_NOW | RTLD_LOCAL);
    if (handle == nullptr) {
        dlerror();  // the message is nobody's business; leave none behind
        return false;
    }
    // GObject's and GLib's functions come through GConf's handle too: it
    // needs both, and with RTLD_LOCAL they are not visible otherwise.
    const bool complete = find(handle, "gconf_client_get_default", table.clientGetDefault) &&
                          find(handle, "gconf_client_get_string", table.clientGetString) &&
                          find(handle, "gconf_valid_key", table.validKey) &&
                          find(handle, "gconf_error_quark", table.errorQuark) &&
                          find(handle, "g_object_unref", table.objectUnref) &&
                          find(handle, "g_type_init", table.typeInit) &&
                          find(handle, "g_free", table.free) &&
                          find(handle, "g_error_free", table.errorFree) &&
                          find(handle, "g_log_set_handler", table.logSetHandler) &&
                          find(handle, "g_log_remove_handler", table.logRemoveHandler);
    if (!complete) dlerror();
    // The handle stays open either way: what it brought cannot be unloaded.
    return complete;
}

}  // namespace

const Gconf* gconf() {
    Load load = state.gconfLoad.load(std::memory_order_acquire);
    if (load == Load::kUntried) {
        const Lock lock;
        load = state.gconfLoad.load(std::memory_order_relaxed);
        if (load == Load::kUntried) {
            load = openGconf(state.gconf) ? Load::kOpened : Load::kUnavailable;
            state.gconfLoad.store(load, std::memory_order_release);
        }
    }
    return load == Load::kOpened ? &state.gconf : nullptr;
}

Lock::Lock() { pthread_mutex_lock(&state.lock); }
Lock::~Lock() { pthread_mutex_unlock(&state.lock); }

uint64_t gconfLookupsEnded() { return state.gconfEnded.load(std::memory_order_acquire); }

bool gconfNoReplySince(uint64_t ended) { return state.gconfLastNoReply > ended; }

void gconfLookupEnded(bool noReply) {
    const uint64_t ended = state.gconfEnded.load(std::memory_order_relaxed) + 1;
    state.gconfEnded.store(ended, std::memory_order_release);
    if (noReply) state.gconfLastNoReply = ended;
}

}  // namespace libraries
