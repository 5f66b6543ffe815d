#include "sources/gsettings_source.h"

#include <signal.h>
#include <stdlib.h>
#include <string.h>

#include "formats/convert_syntax.h"
#include "sources/gconf_map.h"
#include "sources/session_bus.h"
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

// Guarded by the library's lock, constant-initialised like all its static data.
struct State {
    bool started;           // GIO's socket class is up and SIGPIPE is as it was
    GMainContext* context;  // where the kept objects queue their change notices
    Kept kept[kMaxKept];
    size_t keptCount;
    Backend backend;            // whether GSettings' backend is dconf, which uses the bus
    session_bus::Connection bus;  // GIO's shared connection, held for dconf
};
constinit State state = {false, nullptr, {}, 0, Backend::kUnknown,
                         {session_bus::Kind::kShared, nullptr, nullptr, false, false, 0, 0}};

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

// Brings GIO's socket class up once, while the host's SIGPIPE disposition is
// saved and put back afterwards: the class sets it to SIG_IGN for the whole
// process when it first starts, which the JVM would see as its handler gone.
// For the instant the class takes to start, the disposition is GIO's; only
// interposing signal() itself (as the JDK's libjsig does) could prevent that.
// The class starts once for the process: every copy starts it under the
// process lock, so that no copy saves the disposition another has just
// seen GIO change.
void start(const libraries::Gio& gio) {
    if (state.started) return;
    {
        const process_shared::Lock lock;
        struct sigaction host;
        sigaction(SIGPIPE, nullptr, &host);
        gio.typeClassUnref(gio.typeClassRef(gio.socketGetType()));
        sigaction(SIGPIPE, &host, nullptr);
    }
    state.context = gio.mainContextNew();
    state.started = true;
}

// Where dconf is GSettings' backend, GIO's shared session connection, which
// dconf takes for its change notices, is got first and held, so that it is
// the library's (exit-on-close off, where it is the library's to change)
// before dconf has it (session_bus.h).  Asked at each lookup: cheap while it
// is open, and a closed one is let go.
void holdBus(const libraries::Gio& gio) {
    if (state.backend == Backend::kUnknown) {
        GSettingsBackend* const backend = gio.settingsBackendGetDefault();
        const char* const type = gio.typeName(G_TYPE_FROM_INSTANCE(backend));
        state.backend = type != nullptr && strcmp(type, "DConfSettingsBackend") == 0 ? Backend::kDconf
                                                                                      : Backend::kOther;
        gio.objectUnref(backend);
    }
    if (state.backend != Backend::kDconf) return;
    bool noReply = false;
    session_bus::get(gio, state.bus, libraries::nowMs() + session_bus::kTimeoutMs, &noReply);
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

// The settings object that answers for `target`, after every check that
// spares GSettings an abort or a critical; null where the target is unusable.
GSettings* checkedSettings(const libraries::Gio& gio, const gconf_map::Target& target, bool* owned) {
    *owned = false;
    GSettingsSchemaSource* const source = gio.schemaSourceGetDefault();  // null: no schemas at all
    if (source == nullptr) return nullptr;
    GSettingsSchema* const schema = gio.schemaSourceLookup(source, target.schema, TRUE);
    if (schema == nullptr) return nullptr;
    GSettings* settings = nullptr;
    const char* const fixedPath = gio.schemaGetPath(schema);
    const bool pathFits = fixedPath != nullptr
                              ? target.path == nullptr || strcmp(target.path, fixedPath) == 0
                              : target.path != nullptr && convert_syntax::isValidSettingsPath(target.path);
    if (pathFits && gio.schemaHasKey(schema, target.key)) {
        GSettingsSchemaKey* const key = gio.schemaGetKey(schema, target.key);
        const bool isString = gio.variantTypeEqual(gio.schemaKeyGetValueType(key), G_VARIANT_TYPE_STRING);
        gio.schemaKeyUnref(key);
        if (isString) settings = settingsFor(gio, schema, target.schema, fixedPath != nullptr ? nullptr : target.path, owned);
    }
    gio.schemaUnref(schema);
    return settings;
}

}  // namespace

char* lookUp(const char* gconfKey, First first, uint64_t context) {
    const libraries::Gio* const gio = libraries::gio();
    const libraries::Glib* const glib = libraries::glib();
    if (gio == nullptr || glib == nullptr) return nullptr;
    const libraries::Lock lock;
    gconf_map::Target target;
    // A key the map lacks, or one found unusable before, asks GIO nothing.
    if (!gconf_map::find(*glib, gconfKey, &target) || target.checked->unusable) return nullptr;
    // GIO's messages, and dconf's where it logs the classic way, are dropped
    // on this thread while it asks.
    {
        const process_shared::Lock processLock;
        process_shared::installHandlers(glib->logging);
    }
    const process_shared::Quiet quiet(glib->logging);
    start(*gio);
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
    // Once a lookup: what was queued since the last one, and by this one.
    drain(*gio);
    return value;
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
    session_bus::giveBack(*gio, state.bus);
}

void release(char* value) {
    // A value exists only where GIO was opened.
    if (value != nullptr) libraries::gio()->free(value);
}

}  // namespace gsettings_source
