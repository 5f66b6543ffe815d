#include "sources/settings_ini_source.h"

#include <pwd.h>
#include <stdint.h>
#include <stdlib.h>
#include <string.h>
#include <sys/stat.h>
#include <unistd.h>

#include "formats/convert_syntax.h"
#include "platform/files.h"
#include "sources/gtk_settings.h"
#include "platform/libraries.h"

namespace settings_ini_source {
namespace {

// Guarded by the copy's lock, constant-initialised like all its static data.
struct State {
    files::Watch watch;  // the signature: of the files' paths and what stat() said of each
    char* values[gtk_settings::kCount];  // malloc's memory; null: in no file
};
constinit State state = {};

// The variables that name the files.
constexpr const char* kVariables[] = {"XDG_CONFIG_DIRS", "XDG_CONFIG_HOME", "HOME"};

constexpr char kFile[] = "/gtk-3.0/settings.ini";
constexpr size_t kMaxPath = 4096;

// Calls f(path) for each file GTK reads, in its order.
template <class F>
void forEachFile(F&& f) {
    char path[kMaxPath];
    auto under = [&](const char* dir, size_t length, const char* tail) {
        const size_t tailLength = strlen(tail);
        if (length == 0 || dir[0] != '/' || length + tailLength + sizeof kFile > sizeof path) return;
        memcpy(path, dir, length);
        memcpy(path + length, tail, tailLength);
        memcpy(path + length + tailLength, kFile, sizeof kFile);
        f(path);
    };
    under("/usr/share", 10, "");
    under("/etc", 4, "");
    convert_syntax::forEachFolder(getenv("XDG_CONFIG_DIRS"),
                                   [&](const char* dir, size_t length) { under(dir, length, ""); }, "/etc/xdg");
    const char* const configHome = getenv("XDG_CONFIG_HOME");
    if (configHome != nullptr && configHome[0] != '\0') {
        under(configHome, strlen(configHome), "");
        return;
    }
    const char* home = getenv("HOME");
    passwd entry;
    passwd* found = nullptr;
    char buffer[1024];
    if ((home == nullptr || home[0] == '\0') &&
        getpwuid_r(getuid(), &entry, buffer, sizeof buffer, &found) == 0 && found != nullptr) {
        home = found->pw_dir;
    }
    if (home != nullptr) under(home, strlen(home), "/.config");
}

// Layers the file at `path` over `values`: each key the [Settings] group
// holds as a valid string replaces what the files before it gave.
void layer(const libraries::Glib& glib, const char* path, char** values) {
    size_t size = 0;
    char* const data = files::read(path, kMaxFileSize, &size);
    if (data == nullptr) return;
    GKeyFile* const file = glib.keyFileNew();
    GError* error = nullptr;
    if (glib.keyFileLoadFromData(file, data, size, G_KEY_FILE_NONE, &error)) {
        for (size_t i = 0; i < gtk_settings::kCount; ++i) {
            gchar* const value = glib.keyFileGetString(file, "Settings", gtk_settings::kSettings[i].property, nullptr);
            if (value == nullptr) continue;
            char* const copy = strdup(value);
            glib.free(value);
            if (copy == nullptr) continue;
            free(values[i]);
            values[i] = copy;
        }
    } else if (error != nullptr) {
        glib.errorFree(error);
    }
    glib.keyFileFree(file);
    free(data);
}

// The signature of the files; with `glib`, their values layered into `values`.
uint64_t scan(const libraries::Glib* glib, char** values) {
    uint64_t signature = files::kFnvOffset;
    forEachFile([&](const char* path) {
        signature = files::hash(signature, path, strlen(path) + 1);
        struct stat st;
        if (stat(path, &st) != 0) {
            signature = files::hash(signature, "-", 1);
            return;
        }
        signature = files::hashStat(signature, st);
        if (glib != nullptr && S_ISREG(st.st_mode)) layer(*glib, path, values);
    });
    return signature;
}

void readFiles(const libraries::Glib& glib, uint64_t environment, int64_t now) {
    char* values[gtk_settings::kCount] = {};
    files::readAt(state.watch, environment, scan(&glib, values), now);
    for (size_t i = 0; i < gtk_settings::kCount; ++i) {
        free(state.values[i]);
        state.values[i] = values[i];
    }
}

}  // namespace

const char* value(size_t setting) {
    const libraries::Glib* const glib = libraries::glib();
    if (glib == nullptr) return nullptr;
    const int64_t now = libraries::nowMs();
    const uint64_t environment = files::environmentOf(kVariables, sizeof kVariables / sizeof kVariables[0]);
    if (files::stale(state.watch, environment, now, [] { return scan(nullptr, nullptr); })) {
        readFiles(*glib, environment, now);
    }
    return state.values[setting];
}

void giveBack() {
    for (char*& value : state.values) free(value);
    state = {};
}

}  // namespace settings_ini_source
