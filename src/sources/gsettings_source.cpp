#include "sources/gsettings_source.h"

#include <stdio.h>
#include <stdlib.h>
#include <string.h>
#include <sys/stat.h>
#include <unistd.h>

#include "formats/convert_syntax.h"
#include "formats/dconf_profile.h"
#include "sources/gconf_map.h"
#include "sources/session_bus.h"
#include "platform/files.h"
#include "platform/libraries.h"
#include "platform/process_shared.h"

namespace gsettings_source {
namespace {

// A settings object kept for one schema and path.
struct Kept {
    char* schema;
    char* path;  // null: the schema's own
    GSettings* settings;
};

enum class Backend : int { kUnknown, kDconf, kOther };

// What dconf's profile names, as last read: read again only where the
// profile's file (or which file it is) changed.
struct Profile {
    bool read;
    uint64_t signature;  // of the profile's path and file when read
    bool usable;         // false: dconf may not be left to read it
    char* databases;     // the paths of the databases it names, each NUL-terminated, in malloc's memory
    size_t size;         // their bytes
};

// Guarded by the copy's lock, constant-initialised like all its static data.
struct State {
    bool schemasRead;       // GLib's schema sources were asked for once
    bool backendChecked;    // dconf's files and the bus were checked since the last refresh
    bool backendOpenable;   // and whether the files may be left to dconf
    bool busKnown;          // and whether the process knows a session bus
    bool started;           // GIO's socket class is up and SIGPIPE is as it was
    GMainContext* context;  // where the kept objects queue their change notices
    Kept kept[kMaxKept];
    size_t keptCount;
    Backend backend;            // whether GSettings' backend is dconf, which uses the bus
    session_bus::Connection bus;  // GIO's shared connection, held for dconf
    Profile profile;
    guint filter;                 // the connection's filter of dconf's change signals; 0: none
    uint64_t filterOf;            // the connection (its generation) it was added to
};
constinit State state = {false, false, false, false, false, nullptr, {}, 0, Backend::kUnknown,
                         {session_bus::Kind::kShared, nullptr, nullptr, false, 0, 0}, {false, 0, false, nullptr, 0},
                         0, 0};

// dconf's service's change signals, as dconf's own match rules have the bus
// send them to the connection: the renewer reads the values again when one
// comes, rather than at the next lookup's renewal.
constinit session_bus::Notices dconfChanges = {"ca.desrt.dconf.Writer", "Notify", {0}, nullptr};

bool sameText(const char* a, const char* b) {
    return a == b || (a != nullptr && b != nullptr && strcmp(a, b) == 0);
}

char* copy(const char* s) {
    if (s == nullptr) return nullptr;
    const size_t length = strlen(s) + 1;
    char* const out = static_cast<char*>(malloc(length));
    if (out != nullptr) memcpy(out, s, length);
    return out;
}

// Calls f(path) for each file a folder list names: each folder of `dirs`
// (a null-terminated list) followed by `tail`.
template <class F>
bool allUnder(const char* const* dirs, const char* tail, F&& f) {
    char path[4096];
    for (; dirs != nullptr && *dirs != nullptr; ++dirs) {
        if (snprintf(path, sizeof path, "%s%s", *dirs, tail) < static_cast<int>(sizeof path) && !f(path)) return false;
    }
    return true;
}

// Whether GLib may be left to read its compiled schemas: it reads them once
// for the process, blocking, from GSETTINGS_SCHEMA_DIR's folders, the user's
// data folder and XDG_DATA_DIRS's, so a FIFO there would hold the lookup for
// ever.  GSETTINGS_SCHEMA_DIR's entries are taken as GLib takes them, each
// one: an empty one names the file in the working folder, a relative one a
// file below it.  (A path too long for the system is one GLib cannot open
// either.)
bool schemasOpenable(const libraries::Gio& gio) {
    if (state.schemasRead) return true;
    const char* const user[] = {gio.getUserDataDir(), nullptr};
    if (!allUnder(gio.getSystemDataDirs(), "/glib-2.0/schemas/gschemas.compiled", files::openable) ||
        !allUnder(user, "/glib-2.0/schemas/gschemas.compiled", files::openable)) {
        return false;
    }
    const char* const extra = getenv("GSETTINGS_SCHEMA_DIR");
    bool openable = true;
    if (extra != nullptr) {
        convert_syntax::forEachEntry(extra, [&](const char* dir, size_t length) {
            char path[4096];
            const size_t separator = length > 0 ? 1 : 0;
            if (openable && length + separator + sizeof "gschemas.compiled" <= sizeof path) {
                memcpy(path, dir, length);
                path[length] = '/';
                memcpy(path + length + separator, "gschemas.compiled", sizeof "gschemas.compiled");
                openable = files::openable(path);
            }
        });
    }
    return openable;
}

// GLib's schema source, which reads the compiled schemas at its first call
// for the process (schemasOpenable() was asked before).
GSettingsSchemaSource* schemaSource(const libraries::Gio& gio) {
    state.schemasRead = true;
    return gio.schemaSourceGetDefault();
}

// What dconfProfile() found.
enum class Found {
    kFile,     // a profile's file, at `path`
    kDefault,  // none: dconf uses its default, "user-db:user"
    kNull,     // DCONF_PROFILE names one that is not there: dconf warns on
               // stderr and uses the null configuration (the schemas' defaults)
};

// The profile dconf reads, found as dconf finds it (dconf's
// engine/dconf-engine-profile.c): the mandatory one, DCONF_PROFILE's (a path,
// or a name looked up as "user" is), the runtime one, "user" in /etc and in
// XDG_DATA_DIRS's folders.
Found dconfProfile(const libraries::Gio& gio, char* path, size_t size) {
    auto exists = [&](const char* candidate) {
        if (access(candidate, F_OK) != 0) return false;
        snprintf(path, size, "%s", candidate);
        return true;
    };
    auto named = [&](const char* name) {
        char candidate[4096];
        snprintf(candidate, sizeof candidate, "/etc/dconf/profile/%s", name);
        if (exists(candidate)) return true;
        for (const char* const* dir = gio.getSystemDataDirs(); dir != nullptr && *dir != nullptr; ++dir) {
            snprintf(candidate, sizeof candidate, "%s/dconf/profile/%s", *dir, name);
            if (exists(candidate)) return true;
        }
        return false;
    };
    char candidate[4096];
    snprintf(candidate, sizeof candidate, "/run/dconf/user/%u", static_cast<unsigned>(getuid()));
    if (exists(candidate)) return Found::kFile;
    const char* const profile = getenv("DCONF_PROFILE");
    if (profile != nullptr) {
        return (profile[0] == '/' ? exists(profile) : named(profile)) ? Found::kFile : Found::kNull;
    }
    snprintf(candidate, sizeof candidate, "%s/dconf.profile", gio.getUserRuntimeDir());
    return exists(candidate) || named("user") ? Found::kFile : Found::kDefault;
}

// The databases a profile names, gathered as its lines are read.
struct Gathered {
    const libraries::Gio* gio;
    char* paths;
    size_t size;
    bool failed;
};

// Adds the path of the database `line` names, as dconf finds it (a path
// too long for the system is one dconf cannot open either).
void gather(void* context, const char* line, size_t length) {
    auto& gathered = *static_cast<Gathered*>(context);
    dconf_profile::Database database;
    if (!dconf_profile::parseLine(line, length, &database)) return;
    const char* folder = "";
    const char* middle = "";
    switch (database.kind) {
        case dconf_profile::Kind::kUser: folder = gathered.gio->getUserConfigDir(), middle = "/dconf/"; break;
        case dconf_profile::Kind::kSystem: folder = dconf_profile::kSystemFolder, middle = "/"; break;
        case dconf_profile::Kind::kService: folder = gathered.gio->getUserRuntimeDir(), middle = "/dconf-service/"; break;
        case dconf_profile::Kind::kFile: break;
    }
    char path[4096];
    const int n = snprintf(path, sizeof path, "%s%s%.*s", folder != nullptr ? folder : "", middle,
                           static_cast<int>(database.length < sizeof path ? database.length : sizeof path), database.name);
    if (n < 0 || static_cast<size_t>(n) >= sizeof path) return;
    char* const grown = static_cast<char*>(realloc(gathered.paths, gathered.size + static_cast<size_t>(n) + 1));
    if (grown == nullptr) {
        gathered.failed = true;
        return;
    }
    memcpy(grown + gathered.size, path, static_cast<size_t>(n) + 1);
    gathered.paths = grown;
    gathered.size += static_cast<size_t>(n) + 1;
}

// Reads the profile at `path` (null: none, dconf's default "user-db:user")
// into state.profile.
void readProfile(const libraries::Gio& gio, const char* path, uint64_t signature) {
    free(state.profile.databases);
    Gathered gathered = {&gio, nullptr, 0, false};
    // A line longer than any real one, or a NUL byte, and dconf is not left
    // to read the profile: its reader joins and splits such lines its own way.
    constexpr size_t kMaxLine = 64 << 10;
    files::Lines read = files::Lines::kRead;
    if (path == nullptr) {
        static constexpr char kDefault[] = "user-db:user";
        gather(&gathered, kDefault, sizeof kDefault - 1);
    } else {
        read = files::forEachLine(path, kMaxLine, gather, &gathered);
    }
    // One dconf cannot read leaves it with no database at all.
    if (read == files::Lines::kUnreadable) gathered.size = 0;
    state.profile = {true, signature, read != files::Lines::kRefused && !gathered.failed, gathered.paths, gathered.size};
}

// Whether dconf may be left to read the user's settings: its profile, and
// every database the profile names (user-db:, system-db:, service-db: and
// file-db: lines, in a profile of any length), are regular files or
// missing.  dconf opens them blocking, and opens a database again whenever
// it changes, so this is asked at every read; the profile's lines are read
// again only where its file changed.
bool dconfOpenable(const libraries::Gio& gio) {
    char profile[4096];
    const Found where = dconfProfile(gio, profile, sizeof profile);
    // dconf would answer the schemas' defaults too, after a warning on
    // stderr that the library cannot silence (dconf logs it structured),
    // where it is the backend GIO picks: no other named, outside a sandbox
    // (where GIO picks the keyfile's).  Elsewhere another backend answers,
    // and dconf's profile is never read.
    const char* const backend = getenv("GSETTINGS_BACKEND");
    if (where == Found::kNull && (backend == nullptr || strcmp(backend, "dconf") == 0) &&
        access("/.flatpak-info", F_OK) != 0) {
        return false;
    }
    const bool found = where == Found::kFile;
    uint64_t signature = files::kFnvOffset;
    if (found) {
        if (!files::openable(profile)) return false;
        struct stat st;
        if (stat(profile, &st) == 0) signature = files::hashStat(signature, st);
        signature = files::hash(signature, profile, strlen(profile));
    }
    if (!state.profile.read || signature != state.profile.signature) readProfile(gio, found ? profile : nullptr, signature);
    if (!state.profile.usable) return false;
    for (size_t at = 0; at < state.profile.size; at += strlen(state.profile.databases + at) + 1) {
        if (!files::openable(state.profile.databases + at)) return false;
    }
    return true;
}

// The string a schema holds as `key`'s default: what GSettings answers where
// neither the user nor the system set it, without asking the backend.
char* schemaDefault(const libraries::Gio& gio, const gconf_map::Target& target) {
    GSettingsSchemaSource* const source = schemaSource(gio);
    GSettingsSchema* const schema = source != nullptr ? gio.schemaSourceLookup(source, target.schema, TRUE) : nullptr;
    if (schema == nullptr) return nullptr;
    GSettingsSchemaKey* const key = gio.schemaGetKey(schema, target.key);
    GVariant* const value = gio.schemaKeyGetDefaultValue(key);
    char* const text = gio.variantDupString(value, nullptr);
    gio.variantUnref(value);
    gio.schemaKeyUnref(key);
    gio.schemaUnref(schema);
    return text;
}

// Readies GIO's sockets (dconf makes one on a thread of its own) and the
// kept objects' main context, once.
void start(const libraries::Gio& gio) {
    if (state.started) return;
    session_bus::readySockets(gio);
    state.context = gio.mainContextNew();
    state.started = true;
}

// Whether GSettings' backend is dconf, which uses the bus, as found once.
bool usesBus(const libraries::Gio& gio) {
    if (state.backend == Backend::kUnknown) {
        GSettingsBackend* const backend = gio.settingsBackendGetDefault();
        const char* const type = gio.typeName(G_TYPE_FROM_INSTANCE(backend));
        state.backend = type != nullptr && strcmp(type, "DConfSettingsBackend") == 0 ? Backend::kDconf
                                                                                      : Backend::kOther;
        gio.objectUnref(backend);
    }
    return state.backend == Backend::kDconf;
}

// Where dconf is GSettings' backend, GIO's shared session connection, which
// dconf takes for its change notices, is got first and held, so that it is
// the library's (exit-on-close off, where it is the library's to change)
// before dconf has it (session_bus.h).  Asked at each lookup: cheap while it
// is open, and a closed one is let go.
void holdBus(const libraries::Gio& gio) {
    if (!usesBus(gio)) return;
    bool noReply = false;
    session_bus::get(gio, state.bus, libraries::nowMs() + session_bus::kTimeoutMs, &noReply);
    if (state.bus.connection != nullptr && state.filterOf != state.bus.generation) {
        state.filterOf = state.bus.generation;
        state.filter = session_bus::watch(gio, state.bus.connection, dconfChanges);  // the last one's went with it
    }
}

// Runs the change notices queued for the kept objects: nothing else runs
// GSettings' main context in a JVM, so they would pile up.
void drain(const libraries::Gio& gio) {
    while (gio.mainContextIteration(state.context, FALSE)) {
    }
}

// The settings object for `schema` at `path`: a kept one, or a new one, kept
// while there is room.  `owned` says whether the caller must unref it.
GSettings* settingsFor(const libraries::Gio& gio, GSettingsSchema* schema, const char* schemaId,
                       const char* path, bool* owned) {
    *owned = false;
    for (size_t i = 0; i < state.keptCount; ++i) {
        if (strcmp(state.kept[i].schema, schemaId) == 0 && sameText(state.kept[i].path, path)) {
            return state.kept[i].settings;
        }
    }
    gio.mainContextPushThreadDefault(state.context);
    GSettings* const settings = gio.settingsNewFull(schema, nullptr, path);
    gio.mainContextPopThreadDefault(state.context);
    if (settings == nullptr) return nullptr;
    if (state.keptCount < kMaxKept) {
        Kept kept = {copy(schemaId), copy(path), settings};
        if (kept.schema != nullptr && (path == nullptr || kept.path != nullptr)) {
            state.kept[state.keptCount++] = kept;
            return settings;
        }
        free(kept.schema);
        free(kept.path);
    }
    *owned = true;
    return settings;
}

// The schema of `target` where every check that spares GSettings an abort or
// a critical passes (give it to schemaUnref), else null: the schema is
// installed, the path fits it, the key is in it and holds a string.
GSettingsSchema* usableSchema(const libraries::Gio& gio, const gconf_map::Target& target) {
    GSettingsSchemaSource* const source = schemaSource(gio);  // null: no schemas at all
    if (source == nullptr) return nullptr;
    GSettingsSchema* const schema = gio.schemaSourceLookup(source, target.schema, TRUE);
    if (schema == nullptr) return nullptr;
    const char* const fixedPath = gio.schemaGetPath(schema);
    const bool pathFits = fixedPath != nullptr
                              ? target.path == nullptr || strcmp(target.path, fixedPath) == 0
                              : target.path != nullptr && convert_syntax::isValidSettingsPath(target.path);
    bool isString = false;
    if (pathFits && gio.schemaHasKey(schema, target.key)) {
        GSettingsSchemaKey* const key = gio.schemaGetKey(schema, target.key);
        isString = gio.variantTypeEqual(gio.schemaKeyGetValueType(key), G_VARIANT_TYPE_STRING);
        gio.schemaKeyUnref(key);
    }
    if (isString) return schema;
    gio.schemaUnref(schema);
    return nullptr;
}

// The settings object that answers for `target`, after the checks; null
// where the target is unusable.
GSettings* checkedSettings(const libraries::Gio& gio, const gconf_map::Target& target, bool* owned) {
    *owned = false;
    GSettingsSchema* const schema = usableSchema(gio, target);
    if (schema == nullptr) return nullptr;
    const char* const path = gio.schemaGetPath(schema) != nullptr ? nullptr : target.path;
    GSettings* const settings = settingsFor(gio, schema, target.schema, path, owned);
    gio.schemaUnref(schema);
    return settings;
}

}  // namespace

char* lookUp(const char* gconfKey, First first, const void* context) {
    const libraries::Gio* const gio = libraries::gio();
    const libraries::Glib* const glib = libraries::glib();
    if (gio == nullptr || glib == nullptr) return nullptr;
    gconf_map::Target target;
    // A key the map lacks, or one found unusable before, asks GIO nothing.
    if (!gconf_map::find(*glib, gconfKey, &target) || target.checked->unusable) return nullptr;
    // Nothing GLib reads blocking may be a FIFO: the schemas before it first
    // reads them (while one is, GSettings is not asked).
    if (!schemasOpenable(*gio)) return nullptr;
    // GIO's messages, and dconf's where it logs the classic way, are dropped
    // on this thread while it asks.
    {
        const process_shared::Lock processLock;
        process_shared::installHandlers(glib->logging);
    }
    const process_shared::Quiet quiet(glib->logging);
    start(*gio);
    // dconf's profile and databases: where one is not a regular file, what
    // the user set cannot be read, and the schema's default answers, as
    // where the database is missing.  Neither the backend nor a settings
    // object is made meanwhile.
    if (!state.backendChecked) {
        state.backendOpenable = dconfOpenable(*gio);
        state.busKnown = session_bus::addressKnown();
        state.backendChecked = true;
    }
    // Without a bus the process knows, dconf's settings objects would have
    // GIO start one for their change notices: GSettings answers as where
    // dconf is not there, from the schemas.
    if (!state.backendOpenable || (!state.busKnown && usesBus(*gio))) {
        GSettingsSchema* const schema = target.checked->settings != nullptr ? nullptr : usableSchema(*gio, target);
        if (schema == nullptr && target.checked->settings == nullptr) {
            target.checked->unusable = true;
            return nullptr;
        }
        if (schema != nullptr) gio->schemaUnref(schema);
        char* value = first != nullptr ? first(*gio, target.schema, target.path, target.key, context) : nullptr;
        return value != nullptr ? value : schemaDefault(*gio, target);
    }
    holdBus(*gio);
    bool owned = false;
    // A target checked once stays usable: the schemas GSettings knows are
    // fixed for the process, and the kept object outlives the map entry.
    GSettings* settings = target.checked->settings;
    if (settings == nullptr) {
        settings = checkedSettings(*gio, target, &owned);
        target.checked->unusable = settings == nullptr;
        if (!owned) target.checked->settings = settings;
    }
    char* value = nullptr;
    if (settings != nullptr) {
        // The schema's id and key are GSettings' own, so valid UTF-8.
        if (first != nullptr) value = first(*gio, target.schema, target.path, target.key, context);
        if (value == nullptr) value = gio->settingsGetString(settings, target.key);
        if (owned) gio->objectUnref(settings);
    }
    return value;
}

void refresh() {
    state.backendChecked = false;
    // The change notices queued since the last refresh: nothing else runs
    // GSettings' main context in a JVM, so they would pile up.
    if (!state.started) return;
    if (const libraries::Gio* const gio = libraries::gio()) drain(*gio);
}

void giveBack() {
    // Anything held means GIO was opened, so this opens nothing.
    if (!state.started && state.bus.connection == nullptr && !state.bus.pending && state.bus.context == nullptr) {
        return;
    }
    const libraries::Gio* const gio = libraries::gio();
    if (gio == nullptr) return;
    for (size_t i = 0; i < state.keptCount; ++i) {
        gio->objectUnref(state.kept[i].settings);
        free(state.kept[i].schema);
        free(state.kept[i].path);
        state.kept[i] = {};
    }
    state.keptCount = 0;
    if (state.context != nullptr) {
        // The notices queued for the objects just let go of.
        drain(*gio);
        gio->mainContextUnref(state.context);
        state.context = nullptr;
    }
    state.started = false;
    session_bus::unwatch(*gio, state.bus.connection, state.filter);
    state.filter = 0;
    state.filterOf = 0;
    session_bus::giveBack(*gio, state.bus);
    free(state.profile.databases);
    state.profile = {};
}

void release(char* value) {
    // A value exists only where GIO was opened.
    if (value != nullptr) libraries::gio()->free(value);
}

}  // namespace gsettings_source
