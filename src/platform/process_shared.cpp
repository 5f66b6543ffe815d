#include "platform/process_shared.h"

#include <dlfcn.h>
#include <link.h>
#include <stdlib.h>
#include <string.h>

// This copy's record, under the name every copy looks for.  Constant-
// initialised: loading the library runs nothing.
extern "C" {
extern __attribute__((visibility("default"))) process_shared::Record xdgdirectory_process_shared_v1;
constinit process_shared::Record xdgdirectory_process_shared_v1 = {sizeof(process_shared::Record), PTHREAD_MUTEX_INITIALIZER, {{0}, 0},
                                      G_PRIVATE_INIT(nullptr), 0, process_shared::kGioUnknown};
}

namespace process_shared {
namespace {

std::atomic<Record*> found{nullptr};

// The names of the loaded objects, in the dynamic linker's order, one after
// another with a NUL after each, in malloc's memory.
struct Names {
    char* text;
    size_t length;
    size_t capacity;
    bool failed;
};

int addName(dl_phdr_info* info, size_t, void* data) {
    auto* const names = static_cast<Names*>(data);
    const char* const name = info->dlpi_name;
    if (name == nullptr || name[0] == '\0' || names->failed) return 0;
    const size_t length = strlen(name) + 1;
    if (names->length + length > names->capacity) {
        const size_t capacity = (names->length + length) * 2;
        char* const grown = static_cast<char*>(realloc(names->text, capacity));
        if (grown == nullptr) {
            names->failed = true;
            return 0;
        }
        names->text = grown;
        names->capacity = capacity;
    }
    memcpy(names->text + names->length, name, length);
    names->length += length;
    return 0;
}

// The record of the first loaded object that defines kSymbol.  The names
// are gathered first: dlopen may not be called while the list is walked.
// dlopen with RTLD_NOLOAD finds a loaded object by its name alone (its file
// may be gone), loads nothing and runs nothing.
Record* firstRecord() {
    Names names = {nullptr, 0, 0, false};
    dl_iterate_phdr(addName, &names);
    Record* first = nullptr;
    for (size_t at = 0; !names.failed && first == nullptr && at < names.length;
         at += strlen(names.text + at) + 1) {
        void* const handle = dlopen(names.text + at, RTLD_LAZY | RTLD_NOLOAD);
        if (handle == nullptr) continue;
        first = static_cast<Record*>(dlsym(handle, kSymbol));
        dlclose(handle);
    }
    free(names.text);
    dlerror();  // the messages are nobody's business; leave none behind
    // This copy is among the objects; where the walk could not finish, its
    // own record serves.
    return first != nullptr ? first : &xdgdirectory_process_shared_v1;
}

// The handlers' GLib, from the copy that installed them (which stays mapped).
constinit Logging installed = {};

void quietOrPass(const gchar* domain, GLogLevelFlags level, const gchar* message, gpointer data) {
    auto* const shared = static_cast<Record*>(data);
    if (installed.privateGet(&shared->quiet) != nullptr) return;
    installed.defaultHandler(domain, level, message, nullptr);
}

constexpr GLogLevelFlags kBelowCritical =
    static_cast<GLogLevelFlags>(G_LOG_LEVEL_WARNING | G_LOG_LEVEL_MESSAGE | G_LOG_LEVEL_INFO | G_LOG_LEVEL_DEBUG);
// GConf's criticals would mean a fault in GConf itself, so they reach the
// host; GIO's and dconf's are the library's to drop (GSettings' checks make
// them the cases it could not check beforehand), and so are GLib's and
// GObject's own, which GIO's calls raise on files it reads (a damaged
// compiled schemas file has GVariant's checks fail).
struct Domain {
    const char* name;
    GLogLevelFlags levels;
};
constexpr GLogLevelFlags kCriticalAndBelow = static_cast<GLogLevelFlags>(kBelowCritical | G_LOG_LEVEL_CRITICAL);
constexpr Domain kDomains[] = {
    {"GConf", kBelowCritical},     {"GLib-GIO", kCriticalAndBelow}, {"dconf", kCriticalAndBelow},
    {"GLib", kCriticalAndBelow},   {"GLib-GObject", kCriticalAndBelow},
};

}  // namespace

Record& record() {
    Record* shared = found.load(std::memory_order_acquire);
    if (shared == nullptr) {
        // Every thread of every copy finds the same record, so a race only
        // repeats the walk.
        shared = firstRecord();
        found.store(shared, std::memory_order_release);
    }
    return *shared;
}

Lock::Lock() { pthread_mutex_lock(&record().lock); }
Lock::~Lock() { pthread_mutex_unlock(&record().lock); }

void installHandlers(const Logging& logging) {
    Record& shared = record();
    if (shared.handlersInstalled != 0) return;
    installed = logging;
    for (const Domain& domain : kDomains) logging.setHandler(domain.name, domain.levels, quietOrPass, &shared);
    shared.handlersInstalled = 1;
}

Quiet::Quiet(const Logging& logging) : logging_(logging), outer_(logging.privateGet(&record().quiet)) {
    logging_.privateSet(&record().quiet, &record());
}

Quiet::~Quiet() { logging_.privateSet(&record().quiet, outer_); }

}  // namespace process_shared
