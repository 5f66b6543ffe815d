// The desktop libraries the library opens at first use, and this copy's lock.
// (libpthread.so.0, for the library's own threads and for a lock taken
// without waiting, is opened the same way.)
//
// Nothing here is linked: libgconf-2.so.4, libgio-2.0.so.0 and libglib-2.0.so.0
// (and GObject and GLib through the first two) are opened with dlopen the
// first time a method needs them, and every function the library calls is
// found once, with dlsym on that library's own handle.  A machine without
// GConf (Debian 13 has none) or without GIO therefore loads the library all
// the same; there the answers of the missing source are null.  GLib alone
// serves what needs no GIO (the key-file parser of GNOME's map and of GTK's
// settings.ini), so those answer where GIO is missing.  A handle is never
// closed: GLib cannot be unloaded safely.
//
// This file's .cpp holds the lock, the names of the functions each table
// holds and the tables themselves, and the portal's record of unanswered
// lookups (GConf's is the process's, process_shared.h; the GSettings source's
// map and kept objects, and the bus connections, live beside their code,
// guarded by the same lock); all of it is constant-initialised, so that
// loading the library runs nothing.
#ifndef XDGDIRECTORY_LIBRARIES_H
#define XDGDIRECTORY_LIBRARIES_H

#include <pthread.h>
#include <stdint.h>
#include <time.h>

#include <atomic>

#include <gio/gio.h>
// (GSettings' backend is declared only for those who say they use it.)
#define G_SETTINGS_ENABLE_BACKEND
#include <gio/gsettingsbackend.h>

#include "platform/gconf_abi.h"
#include "platform/process_shared.h"

namespace libraries {

// GConf's functions, and those of GObject and GLib that come with it (GLib's
// with the types of its own headers).
struct Gconf {
    gconf_abi::ClientGetDefault clientGetDefault;
    gconf_abi::ClientGetString clientGetString;
    gconf_abi::ValidKey validKey;
    gconf_abi::ErrorQuark errorQuark;
    gconf_abi::ObjectUnref objectUnref;
    gconf_abi::TypeInit typeInit;
    decltype(&g_free) free;
    decltype(&g_error_free) errorFree;
};

// GLib's key-file parser, and what its results are freed with; and what
// the process's log handlers need (process_shared.h).  Its types are those
// of GLib's own headers.
struct Glib {
    process_shared::Logging logging;
    decltype(&g_free) free;
    decltype(&g_error_free) errorFree;
    decltype(&g_strfreev) strfreev;
    decltype(&g_key_file_new) keyFileNew;
    decltype(&g_key_file_free) keyFileFree;
    decltype(&g_key_file_load_from_data) keyFileLoadFromData;
    decltype(&g_key_file_get_groups) keyFileGetGroups;
    decltype(&g_key_file_get_keys) keyFileGetKeys;
    decltype(&g_key_file_get_string) keyFileGetString;
    decltype(&g_key_file_get_comment) keyFileGetComment;
};

// GIO's functions, and those of GObject and GLib that come with it.  Their
// types are those of GLib's own headers.
struct Gio {
    decltype(&g_free) free;
    decltype(&g_strdup) strdup;
    decltype(&g_error_free) errorFree;
    decltype(&g_main_context_new) mainContextNew;
    decltype(&g_main_context_unref) mainContextUnref;
    decltype(&g_main_context_push_thread_default) mainContextPushThreadDefault;
    decltype(&g_main_context_pop_thread_default) mainContextPopThreadDefault;
    decltype(&g_main_context_iteration) mainContextIteration;
    decltype(&g_timeout_source_new) timeoutSourceNew;
    decltype(&g_source_set_callback) sourceSetCallback;
    decltype(&g_source_attach) sourceAttach;
    decltype(&g_source_destroy) sourceDestroy;
    decltype(&g_source_unref) sourceUnref;
    decltype(&g_type_name) typeName;
    decltype(&g_variant_type_equal) variantTypeEqual;
    decltype(&g_object_unref) objectUnref;
    decltype(&g_type_class_ref) typeClassRef;
    decltype(&g_type_class_unref) typeClassUnref;
    decltype(&g_socket_get_type) socketGetType;
    decltype(&g_settings_schema_source_get_default) schemaSourceGetDefault;
    decltype(&g_settings_schema_source_lookup) schemaSourceLookup;
    decltype(&g_settings_schema_get_path) schemaGetPath;
    decltype(&g_settings_schema_has_key) schemaHasKey;
    decltype(&g_settings_schema_get_key) schemaGetKey;
    decltype(&g_settings_schema_key_get_value_type) schemaKeyGetValueType;
    decltype(&g_settings_schema_key_unref) schemaKeyUnref;
    decltype(&g_settings_schema_unref) schemaUnref;
    decltype(&g_settings_schema_key_get_default_value) schemaKeyGetDefaultValue;
    decltype(&g_settings_new_full) settingsNewFull;
    decltype(&g_settings_get_string) settingsGetString;
    decltype(&g_settings_backend_get_default) settingsBackendGetDefault;
    // The folders GLib and dconf find their files in, as they find them.
    decltype(&g_get_user_config_dir) getUserConfigDir;
    decltype(&g_get_user_data_dir) getUserDataDir;
    decltype(&g_get_user_runtime_dir) getUserRuntimeDir;
    decltype(&g_get_system_data_dirs) getSystemDataDirs;
    // The session bus: GIO's shared connection, which dconf uses too, and
    // the Settings portal's own, inside a Flatpak sandbox.
    decltype(&g_io_error_quark) ioErrorQuark;
    decltype(&g_dbus_error_quark) dbusErrorQuark;
    decltype(&g_dbus_address_get_for_bus_sync) addressGetForBusSync;
    decltype(&g_bus_get) busGet;
    decltype(&g_bus_get_finish) busGetFinish;
    decltype(&g_dbus_connection_new_for_address) connectionNewForAddress;
    decltype(&g_dbus_connection_new_for_address_finish) connectionNewForAddressFinish;
    decltype(&g_dbus_connection_set_exit_on_close) connectionSetExitOnClose;
    decltype(&g_dbus_connection_close) connectionClose;
    decltype(&g_dbus_connection_close_finish) connectionCloseFinish;
    decltype(&g_dbus_connection_is_closed) connectionIsClosed;
    decltype(&g_dbus_connection_call_sync) connectionCallSync;
    decltype(&g_dbus_connection_add_filter) connectionAddFilter;
    decltype(&g_dbus_connection_remove_filter) connectionRemoveFilter;
    decltype(&g_dbus_message_get_message_type) messageGetMessageType;
    decltype(&g_dbus_message_get_interface) messageGetInterface;
    decltype(&g_dbus_message_get_member) messageGetMember;
    decltype(&g_dbus_connection_get_type) connectionGetType;
    decltype(&g_signal_lookup) signalLookup;
    decltype(&g_signal_add_emission_hook) signalAddEmissionHook;
    decltype(&g_value_get_object) valueGetObject;
    decltype(&g_variant_new) variantNew;
    decltype(&g_variant_is_of_type) variantIsOfType;
    decltype(&g_variant_get_child_value) variantGetChildValue;
    decltype(&g_variant_get_variant) variantGetVariant;
    decltype(&g_variant_get_uint32) variantGetUint32;
    decltype(&g_variant_dup_string) variantDupString;
    decltype(&g_variant_unref) variantUnref;
};

// The thread functions that the C library before glibc 2.34 keeps in
// libpthread.so.0 (which later ones still install, for programs like this):
// found there, so that the library needs no libpthread of its own.
struct Threads {
    int (*create)(pthread_t* thread, const pthread_attr_t* attributes, void* (*run)(void*), void* argument);
    int (*detach)(pthread_t thread);
    int (*join)(pthread_t thread, void** result);
    int (*mutexTrylock)(pthread_mutex_t* mutex);
};

// GConf's table, or null where libgconf-2.so.4 cannot be opened or lacks one
// of the functions.  The first call in the process opens it, under a lock of
// the tables' own (taken after the copy's lock and the process lock where
// those are held), and that is the only attempt: a later call answers at
// once, without a lock.
const Gconf* gconf();

// GIO's table, or null where libgio-2.0.so.0 cannot be opened or lacks one of
// the functions; opened like GConf's.
const Gio* gio();

// GLib's table, or null where libglib-2.0.so.0 cannot be opened or lacks one
// of the functions; opened like GConf's.
const Glib* glib();

// The thread functions, or null where libpthread.so.0 cannot be opened.
const Threads* threads();

// Holds this copy's lock for its lifetime.  Every use of GSettings, GIO's
// bus and the sources' own state happens under it: GNOME's map and the kept
// settings objects, the bus connections, the portal's version and answers,
// the X connection and the settings its manager published, the values read
// from GTK's settings.ini files, and the kept answers' renewal.  GConf's
// calls take the process lock instead (process_shared.h), shared by every
// copy, as GConf's client and engine share unlocked state.
class Lock {
public:
    Lock();
    ~Lock();
    Lock(const Lock&) = delete;
    Lock& operator=(const Lock&) = delete;
};

// Lets go of the copy's lock and takes it again where the holder must wait
// for something that needs it meanwhile (the X connection's thread).
void unlockCopy();
void relockCopy();

// Takes the copy's lock where no one holds it, without waiting (where
// libpthread cannot be opened, it waits for it).
class TryLock {
public:
    TryLock();
    ~TryLock();
    TryLock(const TryLock&) = delete;
    TryLock& operator=(const TryLock&) = delete;
    bool held() const { return held_; }

private:
    bool held_;
};

// The monotonic clock in milliseconds: the sources' deadlines, and their
// checks, at most every files::kCheckEveryMs, of the files they read.
inline int64_t nowMs() {
    timespec now;
    clock_gettime(CLOCK_MONOTONIC, &now);
    return static_cast<int64_t>(now.tv_sec) * 1000 + now.tv_nsec / 1000000;
}

// The same clock as the kernel last ticked it (a few milliseconds behind),
// read without a system call: what a lookup asks to tell whether the kept
// answers are due for a renewal.
inline int64_t nowCoarseMs() {
    timespec now;
    clock_gettime(CLOCK_MONOTONIC_COARSE, &now);
    return static_cast<int64_t>(now.tv_sec) * 1000 + now.tv_nsec / 1000000;
}

// What a source that asks another process over the bus (GConf's daemon, the
// Settings portal) needs to know of the lookups before it: whether one that
// ended while a caller waited for the lock went unanswered, so that the
// caller need not wait out the same timeout again.  A view of a record that
// is constant-initialised: GConf's is the process's (process_shared.h), as
// GConf's lookups take turns across every copy; the portal's is this copy's.
class Replies {
public:
    explicit Replies(process_shared::Replies& record) : record_(record) {}

    // The lookups ended so far.  A caller reads it before it waits for the
    // lock, and later asks noReplySince() with it.
    uint64_t endedSoFar() const { return record_.ended.load(std::memory_order_acquire); }

    // Whether a lookup that ended after `ended` was read had no reply in
    // time.  Call it with the lock held.
    bool noReplySince(uint64_t ended) const { return record_.lastNoReply > ended; }

    // Records that a lookup ended, and whether it had no reply in time.  Call
    // it with the lock held.
    void ended(bool noReply) {
        const uint64_t ended = record_.ended.load(std::memory_order_relaxed) + 1;
        record_.ended.store(ended, std::memory_order_release);
        if (noReply) record_.lastNoReply = ended;
    }

private:
    process_shared::Replies& record_;
};

// GConf's lookups (under the process lock), and the portal's (under the
// copy's lock).
Replies gconfReplies();
Replies portalReplies();

}  // namespace libraries

#endif
