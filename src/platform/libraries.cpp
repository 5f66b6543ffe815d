// The library's static data: the lock, the tables of functions found with
// dlsym and the names they are found by, and what the lookups that wait on
// another process need to know of each other.  All of it is
// constant-initialised: loading the library runs no code of its own.
#include "platform/libraries.h"

#include <dlfcn.h>
#include <pthread.h>
#include <stddef.h>
#include <string.h>

namespace libraries {
namespace {

// One function of a table: the name dlsym finds it by, and where the table
// keeps it.
struct Symbol {
    const char* name;
    size_t offset;
};
#define XDG_SYMBOL(Table, member, name) \
    Symbol { name, offsetof(Table, member) }

// GObject's and GLib's functions come through GConf's handle too: it needs
// both, and with RTLD_LOCAL they are not visible otherwise.
constexpr Symbol kGconfSymbols[] = {
    XDG_SYMBOL(Gconf, clientGetDefault, "gconf_client_get_default"),
    XDG_SYMBOL(Gconf, clientGetString, "gconf_client_get_string"),
    XDG_SYMBOL(Gconf, validKey, "gconf_valid_key"),
    XDG_SYMBOL(Gconf, errorQuark, "gconf_error_quark"),
    XDG_SYMBOL(Gconf, objectUnref, "g_object_unref"),
    XDG_SYMBOL(Gconf, typeInit, "g_type_init"),
    XDG_SYMBOL(Gconf, free, "g_free"),
    XDG_SYMBOL(Gconf, errorFree, "g_error_free"),
};

constexpr Symbol kGlibSymbols[] = {
    XDG_SYMBOL(Glib, logging.setHandler, "g_log_set_handler"),
    XDG_SYMBOL(Glib, logging.defaultHandler, "g_log_default_handler"),
    XDG_SYMBOL(Glib, logging.privateGet, "g_private_get"),
    XDG_SYMBOL(Glib, logging.privateSet, "g_private_set"),
    XDG_SYMBOL(Glib, free, "g_free"),
    XDG_SYMBOL(Glib, errorFree, "g_error_free"),
    XDG_SYMBOL(Glib, strfreev, "g_strfreev"),
    XDG_SYMBOL(Glib, keyFileNew, "g_key_file_new"),
    XDG_SYMBOL(Glib, keyFileFree, "g_key_file_free"),
    XDG_SYMBOL(Glib, keyFileLoadFromData, "g_key_file_load_from_data"),
    XDG_SYMBOL(Glib, keyFileGetGroups, "g_key_file_get_groups"),
    XDG_SYMBOL(Glib, keyFileGetKeys, "g_key_file_get_keys"),
    XDG_SYMBOL(Glib, keyFileGetString, "g_key_file_get_string"),
    XDG_SYMBOL(Glib, keyFileGetComment, "g_key_file_get_comment"),
};

constexpr Symbol kGioSymbols[] = {
    XDG_SYMBOL(Gio, free, "g_free"),
    XDG_SYMBOL(Gio, strdup, "g_strdup"),
    XDG_SYMBOL(Gio, errorFree, "g_error_free"),
    XDG_SYMBOL(Gio, mainContextNew, "g_main_context_new"),
    XDG_SYMBOL(Gio, mainContextUnref, "g_main_context_unref"),
    XDG_SYMBOL(Gio, mainContextPushThreadDefault, "g_main_context_push_thread_default"),
    XDG_SYMBOL(Gio, mainContextPopThreadDefault, "g_main_context_pop_thread_default"),
    XDG_SYMBOL(Gio, mainContextIteration, "g_main_context_iteration"),
    XDG_SYMBOL(Gio, timeoutSourceNew, "g_timeout_source_new"),
    XDG_SYMBOL(Gio, sourceSetCallback, "g_source_set_callback"),
    XDG_SYMBOL(Gio, sourceAttach, "g_source_attach"),
    XDG_SYMBOL(Gio, sourceDestroy, "g_source_destroy"),
    XDG_SYMBOL(Gio, sourceUnref, "g_source_unref"),
    XDG_SYMBOL(Gio, typeName, "g_type_name"),
    XDG_SYMBOL(Gio, variantTypeEqual, "g_variant_type_equal"),
    XDG_SYMBOL(Gio, objectUnref, "g_object_unref"),
    XDG_SYMBOL(Gio, typeClassRef, "g_type_class_ref"),
    XDG_SYMBOL(Gio, typeClassUnref, "g_type_class_unref"),
    XDG_SYMBOL(Gio, socketGetType, "g_socket_get_type"),
    XDG_SYMBOL(Gio, schemaSourceGetDefault, "g_settings_schema_source_get_default"),
    XDG_SYMBOL(Gio, schemaSourceLookup, "g_settings_schema_source_lookup"),
    XDG_SYMBOL(Gio, schemaGetPath, "g_settings_schema_get_path"),
    XDG_SYMBOL(Gio, schemaHasKey, "g_settings_schema_has_key"),
    XDG_SYMBOL(Gio, schemaGetKey, "g_settings_schema_get_key"),
    XDG_SYMBOL(Gio, schemaKeyGetValueType, "g_settings_schema_key_get_value_type"),
    XDG_SYMBOL(Gio, schemaKeyUnref, "g_settings_schema_key_unref"),
    XDG_SYMBOL(Gio, schemaUnref, "g_settings_schema_unref"),
    XDG_SYMBOL(Gio, schemaKeyGetDefaultValue, "g_settings_schema_key_get_default_value"),
    XDG_SYMBOL(Gio, settingsNewFull, "g_settings_new_full"),
    XDG_SYMBOL(Gio, settingsGetString, "g_settings_get_string"),
    XDG_SYMBOL(Gio, settingsBackendGetDefault, "g_settings_backend_get_default"),
    XDG_SYMBOL(Gio, getUserConfigDir, "g_get_user_config_dir"),
    XDG_SYMBOL(Gio, getUserDataDir, "g_get_user_data_dir"),
    XDG_SYMBOL(Gio, getUserRuntimeDir, "g_get_user_runtime_dir"),
    XDG_SYMBOL(Gio, getSystemDataDirs, "g_get_system_data_dirs"),
    XDG_SYMBOL(Gio, ioErrorQuark, "g_io_error_quark"),
    XDG_SYMBOL(Gio, dbusErrorQuark, "g_dbus_error_quark"),
    XDG_SYMBOL(Gio, addressGetForBusSync, "g_dbus_address_get_for_bus_sync"),
    XDG_SYMBOL(Gio, busGet, "g_bus_get"),
    XDG_SYMBOL(Gio, busGetFinish, "g_bus_get_finish"),
    XDG_SYMBOL(Gio, connectionNewForAddress, "g_dbus_connection_new_for_address"),
    XDG_SYMBOL(Gio, connectionNewForAddressFinish, "g_dbus_connection_new_for_address_finish"),
    XDG_SYMBOL(Gio, connectionSetExitOnClose, "g_dbus_connection_set_exit_on_close"),
    XDG_SYMBOL(Gio, connectionClose, "g_dbus_connection_close"),
    XDG_SYMBOL(Gio, connectionCloseFinish, "g_dbus_connection_close_finish"),
    XDG_SYMBOL(Gio, connectionIsClosed, "g_dbus_connection_is_closed"),
    XDG_SYMBOL(Gio, connectionCallSync, "g_dbus_connection_call_sync"),
    XDG_SYMBOL(Gio, connectionAddFilter, "g_dbus_connection_add_filter"),
    XDG_SYMBOL(Gio, connectionRemoveFilter, "g_dbus_connection_remove_filter"),
    XDG_SYMBOL(Gio, messageGetMessageType, "g_dbus_message_get_message_type"),
    XDG_SYMBOL(Gio, messageGetInterface, "g_dbus_message_get_interface"),
    XDG_SYMBOL(Gio, messageGetMember, "g_dbus_message_get_member"),
    XDG_SYMBOL(Gio, connectionGetType, "g_dbus_connection_get_type"),
    XDG_SYMBOL(Gio, signalLookup, "g_signal_lookup"),
    XDG_SYMBOL(Gio, signalAddEmissionHook, "g_signal_add_emission_hook"),
    XDG_SYMBOL(Gio, valueGetObject, "g_value_get_object"),
    XDG_SYMBOL(Gio, variantNew, "g_variant_new"),
    XDG_SYMBOL(Gio, variantIsOfType, "g_variant_is_of_type"),
    XDG_SYMBOL(Gio, variantGetChildValue, "g_variant_get_child_value"),
    XDG_SYMBOL(Gio, variantGetVariant, "g_variant_get_variant"),
    XDG_SYMBOL(Gio, variantGetUint32, "g_variant_get_uint32"),
    XDG_SYMBOL(Gio, variantDupString, "g_variant_dup_string"),
    XDG_SYMBOL(Gio, variantUnref, "g_variant_unref"),
};

constexpr Symbol kThreadSymbols[] = {
    XDG_SYMBOL(Threads, create, "pthread_create"),
    XDG_SYMBOL(Threads, detach, "pthread_detach"),
    XDG_SYMBOL(Threads, join, "pthread_join"),
    XDG_SYMBOL(Threads, mutexTrylock, "pthread_mutex_trylock"),
};

#undef XDG_SYMBOL

// Every member of a table is named once: a member added without its name
// would stay null.
static_assert(sizeof(Gconf) == sizeof kGconfSymbols / sizeof kGconfSymbols[0] * sizeof(void*));
static_assert(sizeof(Gio) == sizeof kGioSymbols / sizeof kGioSymbols[0] * sizeof(void*));
static_assert(sizeof(Glib) == sizeof kGlibSymbols / sizeof kGlibSymbols[0] * sizeof(void*));
static_assert(sizeof(Threads) == sizeof kThreadSymbols / sizeof kThreadSymbols[0] * sizeof(void*));

enum class Load : int { kUntried, kOpened, kUnavailable };

struct State {
    // The copy's lock (Lock): the sources' state.
    pthread_mutex_t lock;
    // Guards the opening of the tables below, and nothing else: a source may
    // open a library while it holds the copy's lock.
    pthread_mutex_t tablesLock;
    // Written once, under the lock, from kUntried to one of the others; the
    // table is complete before kOpened is stored (release), so a reader that
    // sees kOpened (acquire) may use it without the lock.
    std::atomic<Load> gconfLoad;
    Gconf gconf;
    std::atomic<Load> gioLoad;  // likewise for GIO's table
    Gio gio;
    std::atomic<Load> glibLoad;  // GLib's
    Glib glib;
    std::atomic<Load> threadsLoad;
    Threads threads;
    process_shared::Replies portalReplies;
};

constinit State state = {PTHREAD_MUTEX_INITIALIZER, PTHREAD_MUTEX_INITIALIZER,
                         {Load::kUntried}, {}, {Load::kUntried}, {}, {Load::kUntried}, {}, {Load::kUntried}, {},
                         {{0}, 0}};

// Fills `table` from the library `file`: whether it opened and had every
// function named.  The handle stays open either way: what it brought cannot
// be unloaded.
template <class Table, size_t count>
bool openLibrary(const char* file, const Symbol (&symbols)[count], Table& table) {
    void* const handle = dlopen(file, RTLD_NOW | RTLD_LOCAL);
    bool complete = handle != nullptr;
    for (size_t i = 0; complete && i < count; ++i) {
        void* const function = dlsym(handle, symbols[i].name);
        complete = function != nullptr;
        memcpy(reinterpret_cast<char*>(&table) + symbols[i].offset, &function, sizeof function);
    }
    if (!complete) dlerror();  // the message is nobody's business; leave none behind
    return complete;
}

// Opens a library once: the first caller, under the tables' lock; every
// other caller reads what it found, without a lock.  `onOpen`, where given,
// runs once the library has opened, before any caller has its table.
template <class Table, size_t count>
const Table* opened(std::atomic<Load>& status, Table& table, const char* file, const Symbol (&symbols)[count],
                    void (*onOpen)() = nullptr) {
    Load load = status.load(std::memory_order_acquire);
    if (load == Load::kUntried) {
        pthread_mutex_lock(&state.tablesLock);
        load = status.load(std::memory_order_relaxed);
        if (load == Load::kUntried) {
            load = openLibrary(file, symbols, table) ? Load::kOpened : Load::kUnavailable;
            if (load == Load::kOpened && onOpen != nullptr) onOpen();
            status.store(load, std::memory_order_release);
        }
        pthread_mutex_unlock(&state.tablesLock);
    }
    return load == Load::kOpened ? &table : nullptr;
}

// Records, for the whole process, whether GIO was there before any copy of
// the library brought it (GConf's library brings it too): asked before this
// copy opens either.
std::atomic<bool> gioOriginNoted{false};
void noteGioOrigin() {
    if (gioOriginNoted.load(std::memory_order_acquire)) return;
    const process_shared::Lock lock;
    process_shared::Record& shared = process_shared::record();
    if (shared.gioOrigin == process_shared::kGioUnknown) {
        void* const loaded = dlopen("libgio-2.0.so.0", RTLD_LAZY | RTLD_NOLOAD);
        if (loaded != nullptr) dlclose(loaded);
        dlerror();
        shared.gioOrigin = loaded != nullptr ? process_shared::kGioLoadedBefore : process_shared::kGioLoadedByLibrary;
    }
    gioOriginNoted.store(true, std::memory_order_release);
}

// GConf reaches its daemon with libdbus, which sets SIGPIPE to be ignored
// for the whole process whenever it makes a connection, unless told first
// to leave it alone: told, where GConf brought it in.  (libdbus sends with
// MSG_NOSIGNAL, so its own connections need no such setting.)
void dbusLeavesSigpipe() {
    void* const dbus = dlopen("libdbus-1.so.3", RTLD_NOW | RTLD_LOCAL | RTLD_NOLOAD);
    if (dbus != nullptr) {
        using SetChangeSigpipe = void (*)(unsigned willModify);
        auto* const set = reinterpret_cast<SetChangeSigpipe>(dlsym(dbus, "dbus_connection_set_change_sigpipe"));
        if (set != nullptr) set(0);
        dlclose(dbus);
    }
    dlerror();
}

}  // namespace

const Gconf* gconf() {
    noteGioOrigin();
    return opened(state.gconfLoad, state.gconf, "libgconf-2.so.4", kGconfSymbols, dbusLeavesSigpipe);
}

const Gio* gio() {
    noteGioOrigin();
    return opened(state.gioLoad, state.gio, "libgio-2.0.so.0", kGioSymbols);
}

const Glib* glib() { return opened(state.glibLoad, state.glib, "libglib-2.0.so.0", kGlibSymbols); }


// Under a sanitizer, the thread functions it interposes (found first in the
// process's scope), so that its reports cover the library's own threads.
#if defined(__SANITIZE_ADDRESS__) || defined(__SANITIZE_THREAD__)
constexpr const char* kThreadsFile = nullptr;
#else
constexpr const char* kThreadsFile = "libpthread.so.0";
#endif

const Threads* threads() { return opened(state.threadsLoad, state.threads, kThreadsFile, kThreadSymbols); }

Lock::Lock() { pthread_mutex_lock(&state.lock); }
Lock::~Lock() { pthread_mutex_unlock(&state.lock); }

void unlockCopy() { pthread_mutex_unlock(&state.lock); }
void relockCopy() { pthread_mutex_lock(&state.lock); }

TryLock::TryLock() : held_(true) {
    const Threads* const functions = threads();
    if (functions != nullptr) {
        held_ = functions->mutexTrylock(&state.lock) == 0;
    } else {
        pthread_mutex_lock(&state.lock);
    }
}
TryLock::~TryLock() {
    if (held_) pthread_mutex_unlock(&state.lock);
}

Replies gconfReplies() { return Replies(process_shared::record().gconfReplies); }
Replies portalReplies() { return Replies(state.portalReplies); }

}  // namespace libraries
