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
    std::atomic<Load> gioLoad;  // likewise for GIO's table
    Gio gio;
    // GConf lookups ended, and the count at which the last one that had no
    // reply from the daemon ended: a caller that was waiting for the lock then
    // need not wait out the same timeout again.  The count is written under
    // the lock and read before it is taken.
    std::atomic<uint64_t> gconfEnded;
    uint64_t gconfLastNoReply;
};

constinit State state = {PTHREAD_MUTEX_INITIALIZER, {Load::kUntried}, {}, {Load::kUntried}, {}, {0}, 0};

template <class Function>
bool find(void* handle, const char* name, Function& function) {
    function = reinterpret_cast<Function>(dlsym(handle, name));
    return function != nullptr;
}

// A library's handle, or null where it cannot be opened.
void* open(const char* file) {
    void* const handle = dlopen(file, RTLD_NOW | RTLD_LOCAL);
    if (handle == nullptr) dlerror();  // the message is nobody's business; leave none behind
    return handle;
}

bool openGconf(Gconf& table) {
    void* const handle = open("libgconf-2.so.4");
    if (handle == nullptr) return false;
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

bool openGio(Gio& table) {
    void* const handle = open("libgio-2.0.so.0");
    if (handle == nullptr) return false;
    const bool complete = find(handle, "g_free", table.free) &&
                          find(handle, "g_error_free", table.errorFree) &&
                          find(handle, "g_strfreev", table.strfreev) &&
                          find(handle, "g_log_set_handler", table.logSetHandler) &&
                          find(handle, "g_log_remove_handler", table.logRemoveHandler) &&
                          find(handle, "g_key_file_new", table.keyFileNew) &&
                          find(handle, "g_key_file_free", table.keyFileFree) &&
                          find(handle, "g_key_file_load_from_data", table.keyFileLoadFromData) &&
                          find(handle, "g_key_file_get_groups", table.keyFileGetGroups) &&
                          find(handle, "g_key_file_get_keys", table.keyFileGetKeys) &&
                          find(handle, "g_key_file_get_string", table.keyFileGetString) &&
                          find(handle, "g_key_file_get_comment", table.keyFileGetComment) &&
                          find(handle, "g_main_context_new", table.mainContextNew) &&
                          find(handle, "g_main_context_push_thread_default", table.mainContextPushThreadDefault) &&
                          find(handle, "g_main_context_pop_thread_default", table.mainContextPopThreadDefault) &&
                          find(handle, "g_main_context_iteration", table.mainContextIteration) &&
                          find(handle, "g_variant_type_equal", table.variantTypeEqual) &&
                          find(handle, "g_object_unref", table.objectUnref) &&
                          find(handle, "g_type_class_ref", table.typeClassRef) &&
                          find(handle, "g_type_class_unref", table.typeClassUnref) &&
                          find(handle, "g_socket_get_type", table.socketGetType) &&
                          find(handle, "g_settings_schema_source_get_default", table.schemaSourceGetDefault) &&
                          find(handle, "g_settings_schema_source_lookup", table.schemaSourceLookup) &&
                          find(handle, "g_settings_schema_get_path", table.schemaGetPath) &&
                          find(handle, "g_settings_schema_has_key", table.schemaHasKey) &&
                          find(handle, "g_settings_schema_get_key", table.schemaGetKey) &&
                          find(handle, "g_settings_schema_key_get_value_type", table.schemaKeyGetValueType) &&
                          find(handle, "g_settings_schema_key_unref", table.schemaKeyUnref) &&
                          find(handle, "g_settings_schema_unref", table.schemaUnref) &&
                          find(handle, "g_settings_new_full", table.settingsNewFull) &&
                          find(handle, "g_settings_get_string", table.settingsGetString);
    if (!complete) dlerror();
    return complete;
}

// Opens a library once: the first caller, under the lock; every other caller
// reads what it found, without the lock.
template <class Table>
const Table* opened(std::atomic<Load>& status, Table& table, bool (*openLibrary)(Table&)) {
    Load load = status.load(std::memory_order_acquire);
    if (load == Load::kUntried) {
        const Lock lock;
        load = status.load(std::memory_order_relaxed);
        if (load == Load::kUntried) {
            load = openLibrary(table) ? Load::kOpened : Load::kUnavailable;
            status.store(load, std::memory_order_release);
        }
    }
    return load == Load::kOpened ? &table : nullptr;
}

}  // namespace

const Gconf* gconf() { return opened(state.gconfLoad, state.gconf, openGconf); }

const Gio* gio() { return opened(state.gioLoad, state.gio, openGio); }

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
