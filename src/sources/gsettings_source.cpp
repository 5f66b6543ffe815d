#include "sources/gsettings_source.h"

#include <signal.h>
#include <stdlib.h>
#include <string.h>

#include "formats/convert_syntax.h"
#include "sources/gconf_map.h"
#include "platform/libraries.h"

namespace gsettings_source {
namespace {

// A settings object kept for one schema and path.
struct Kept {
    char* schema;
    char* path;  // null: the schema's own
    GSettings* settings;
};

// Guarded by the library's lock, constant-initialised like all its static data.
struct State {
    bool started;           // GIO's socket class is up and SIGPIPE is as it was
    GMainContext* context;  // where the kept objects queue their change notices
    Kept kept[kMaxKept];
    size_t keptCount;
};
constinit State state = {};

void discardMessage(const gchar*, GLogLevelFlags, const gchar*, gpointer) {}
constexpr GLogLevelFlags kDiscardedLevels = static_cast<GLogLevelFlags>(
    G_LOG_LEVEL_CRITICAL | G_LOG_LEVEL_WARNING | G_LOG_LEVEL_MESSAGE | G_LOG_LEVEL_INFO | G_LOG_LEVEL_DEBUG);
// GIO's domain, and dconf's where it logs the classic way.
constexpr const char* kQuietDomains[] = {"GLib-GIO", "dconf"};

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
void start(const libraries::Gio& gio) {
    if (state.started) return;
    struct sigaction host;
    sigaction(SIGPIPE, nullptr, &host);
    gio.typeClassUnref(gio.typeClassRef(gio.socketGetType()));
    sigaction(SIGPIPE, &host, nullptr);
    state.context = gio.mainContextNew();
    state.started = true;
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
    guint quiet[sizeof kQuietDomains / sizeof kQuietDomains[0]];
    for (size_t i = 0; i < sizeof quiet / sizeof quiet[0]; ++i) {
        quiet[i] = gio->logSetHandler(kQuietDomains[i], kDiscardedLevels, discardMessage, nullptr);
    }
    start(*gio);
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
    for (size_t i = 0; i < sizeof quiet / sizeof quiet[0]; ++i) gio->logRemoveHandler(kQuietDomains[i], quiet[i]);
    return value;
}

void release(char* value) {
    // A value exists only where GIO was opened.
    if (value != nullptr) libraries::gio()->free(value);
}

}  // namespace gsettings_source
