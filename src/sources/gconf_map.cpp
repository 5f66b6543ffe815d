#include "sources/gconf_map.h"

#include <dirent.h>
#include <stdint.h>
#include <stdlib.h>
#include <string.h>
#include <sys/stat.h>

#include "formats/convert_syntax.h"
#include "platform/files.h"
#include "sources/gtk_settings.h"

namespace gconf_map {
namespace {

struct Entry {
    char* gconfKey;
    char* schema;
    char* path;
    char* key;
    size_t order;  // where it was read: the first of equal GConf keys wins
    Checked checked;
};

// The map as last read, guarded by the library's lock.  Constant-initialised,
// like all the library's static data; its memory is malloc's, and is given
// back whenever the map is read anew.
struct Map {
    files::Watch watch;
    Entry* entries;
    size_t count;
};
constinit Map map = {};

// The variable that names the map's folders.
constexpr const char* kVariables[] = {"XDG_DATA_DIRS"};

char* copy(const char* s, size_t length) {
    char* const out = static_cast<char*>(malloc(length + 1));
    if (out != nullptr) {
        memcpy(out, s, length);
        out[length] = '\0';
    }
    return out;
}

void freeEntries(Entry* entries, size_t count) {
    for (size_t i = 0; i < count; ++i) {
        free(entries[i].gconfKey);
        free(entries[i].schema);
        free(entries[i].path);
        free(entries[i].key);
    }
    free(entries);
}

// The entries being read, before they replace the map's.
struct Reading {
    Entry* entries;
    size_t count;
    size_t capacity;
    bool failed;  // memory ran out: the map stays as it was
    size_t files;  // read so far, and their bytes: bounded by kMaxMapFiles and kMaxMapBytes
    size_t bytes;
    bool full;     // a file would have gone past a bound: no more are read

    void add(const char* gconfKey, size_t gconfKeyLength, const char* schema, size_t schemaLength,
             const char* path, const char* key, size_t keyLength) {
        if (failed) return;
        if (count == capacity) {
            const size_t grown = capacity == 0 ? 256 : capacity * 2;
            auto* const more = static_cast<Entry*>(realloc(entries, grown * sizeof(Entry)));
            if (more == nullptr) {
                failed = true;
                return;
            }
            entries = more;
            capacity = grown;
        }
        Entry entry = {copy(gconfKey, gconfKeyLength), copy(schema, schemaLength),
                       path != nullptr ? copy(path, strlen(path)) : nullptr, copy(key, keyLength), count, {}};
        if (entry.gconfKey == nullptr || entry.schema == nullptr || (path != nullptr && entry.path == nullptr) ||
            entry.key == nullptr) {
            free(entry.gconfKey);
            free(entry.schema);
            free(entry.path);
            free(entry.key);
            failed = true;
            return;
        }
        entries[count++] = entry;
    }
};

// The keys of a map file right below a comment that holds the remark, each
// "group\0key\0", one after another: at most kMaxRemarkedKeys a file
// (GNOME's own files have four), so that a file with the remark above every
// key costs no more than one with it once.
constexpr size_t kMaxRemarkedKeys = 64;
struct Remarked {
    char* names;
    size_t size;
    size_t capacity;
    bool failed;  // memory ran out: no comment is asked
    size_t count;

    void add(const char* group, size_t groupLength, const char* key, size_t keyLength) {
        if (count == kMaxRemarkedKeys) return;
        ++count;
        const size_t length = groupLength + keyLength + 2;
        if (failed || size + length > capacity) {
            const size_t grown = (size + length) * 2;
            auto* const more = failed ? nullptr : static_cast<char*>(realloc(names, grown));
            if (more == nullptr) {
                failed = true;
                return;
            }
            names = more;
            capacity = grown;
        }
        memcpy(names + size, group, groupLength);
        names[size + groupLength] = '\0';
        memcpy(names + size + groupLength + 1, key, keyLength);
        names[size + length - 1] = '\0';
        size += length;
    }
    bool has(const char* group, const char* key) const {
        if (failed) return false;
        for (size_t at = 0; at < size;) {
            const char* const g = names + at;
            const char* const k = g + strlen(g) + 1;
            if (strcmp(g, group) == 0 && strcmp(k, key) == 0) return true;
            at = static_cast<size_t>(k + strlen(k) + 1 - names);
        }
        return false;
    }
    void free() { ::free(names); }
};

void parseFile(const libraries::Glib& glib, const char* path, Reading& reading) {
    size_t size = 0;
    char* const data = files::read(path, kMaxFileSize, &size);
    if (data == nullptr) return;
    GKeyFile* const file = glib.keyFileNew();
    GError* error = nullptr;
    if (!glib.keyFileLoadFromData(file, data, size, G_KEY_FILE_KEEP_COMMENTS, &error)) {
        if (error != nullptr) glib.errorFree(error);
        glib.keyFileFree(file);
        free(data);
        return;
    }
    // GKeyFile finds a key's comment by walking its group from the start, so
    // asking every key's comment costs the square of the keys: 61 s for a
    // 4 MiB file of 116,000 keys, under the library's lock (41 to 68 s where
    // the file held the remark once).  Only a comment holding the remark can
    // map a key, so only the keys right below one are asked.
    Remarked remarked = {nullptr, 0, 0, false, 0};
    convert_syntax::forEachRemarkedKey(data, size, [&](const char* group, size_t groupLength, const char* key,
                                                      size_t keyLength) {
        remarked.add(group, groupLength, key, keyLength);
    });
    gsize groupCount = 0;
    gchar** const groups = glib.keyFileGetGroups(file, &groupCount);
    for (gsize g = 0; g < groupCount; ++g) {
        const convert_syntax::Group group = convert_syntax::splitGroup(groups[g]);
        if (group.schemaLength == 0) continue;
        gsize keyCount = 0;
        gchar** const keys = glib.keyFileGetKeys(file, groups[g], &keyCount, nullptr);
        for (gsize k = 0; keys != nullptr && k < keyCount; ++k) {
            // Mappings in the comment above a key come before it in the file.
            gchar* const comment =
                remarked.has(groups[g], keys[k]) ? glib.keyFileGetComment(file, groups[g], keys[k], nullptr) : nullptr;
            if (comment != nullptr) {
                convert_syntax::forEachDisabledThemeMapping(comment, [&](const convert_syntax::Mapping& m) {
                    reading.add(m.gconfKey, m.gconfKeyLength, groups[g], group.schemaLength, group.path, m.key,
                                m.keyLength);
                });
                glib.free(comment);
            }
            if (gchar* const gconfKey = glib.keyFileGetString(file, groups[g], keys[k], nullptr)) {
                if (gconfKey[0] == '/') {
                    reading.add(gconfKey, strlen(gconfKey), groups[g], group.schemaLength, group.path, keys[k],
                                strlen(keys[k]));
                }
                glib.free(gconfKey);
            }
        }
        glib.strfreev(keys);
    }
    glib.strfreev(groups);
    glib.keyFileFree(file);
    remarked.free();
    free(data);
}

int compareNames(const void* a, const void* b) {
    return strcmp(*static_cast<char* const*>(a), *static_cast<char* const*>(b));
}

int compareEntries(const void* a, const void* b) {
    const auto* x = static_cast<const Entry*>(a);
    const auto* y = static_cast<const Entry*>(b);
    const int byKey = strcmp(x->gconfKey, y->gconfKey);
    if (byKey != 0) return byKey;
    return x->order < y->order ? -1 : x->order > y->order ? 1 : 0;
}

// Goes through the map files in order, and returns the signature of the
// folders and files seen; with `glib` and `reading`, parses each file too.
uint64_t scan(const char* dataDirs, const libraries::Glib* glib, Reading* reading) {
    uint64_t signature = files::hash(files::kFnvOffset, dataDirs != nullptr ? dataDirs : "", dataDirs != nullptr ? strlen(dataDirs) : 0);
    // A folder named twice (or under two names) is read once: the first.
    dev_t seenDevices[convert_syntax::kMaxDataDirs];
    ino_t seenInodes[convert_syntax::kMaxDataDirs];
    size_t seen = 0;
    static constexpr char kFolder[] = "/GConf/gsettings";
    char folder[convert_syntax::kMaxDataDirLength + sizeof kFolder];
    convert_syntax::forEachFolder(dataDirs, [&](const char* dir, size_t length) {
        memcpy(folder, dir, length);
        memcpy(folder + length, kFolder, sizeof kFolder);
        struct stat st;
        if (stat(folder, &st) != 0 || !S_ISDIR(st.st_mode)) {
            signature = files::hash(signature, "-", 1);
            return;
        }
        for (size_t i = 0; i < seen; ++i) {
            if (seenDevices[i] == st.st_dev && seenInodes[i] == st.st_ino) return;
        }
        seenDevices[seen] = st.st_dev;
        seenInodes[seen] = st.st_ino;
        ++seen;
        signature = files::hashStat(signature, st);
        DIR* const directory = opendir(folder);
        if (directory == nullptr) return;
        char** names = nullptr;
        size_t count = 0;
        size_t capacity = 0;
        while (const dirent* const item = readdir(directory)) {
            const size_t nameLength = strlen(item->d_name);
            if (nameLength <= 8 || strcmp(item->d_name + nameLength - 8, ".convert") != 0) continue;
            if (count == capacity) {
                capacity = capacity == 0 ? 16 : capacity * 2;
                auto* const more = static_cast<char**>(realloc(names, capacity * sizeof(char*)));
                if (more == nullptr) break;
                names = more;
            }
            if ((names[count] = copy(item->d_name, nameLength)) != nullptr) ++count;
        }
        closedir(directory);
        qsort(names, count, sizeof(char*), compareNames);
        char path[sizeof folder + 256 + 1];
        for (size_t i = 0; i < count; ++i) {
            const size_t folderLength = strlen(folder);
            const size_t nameLength = strlen(names[i]);
            if (folderLength + 1 + nameLength < sizeof path) {
                memcpy(path, folder, folderLength);
                path[folderLength] = '/';
                memcpy(path + folderLength + 1, names[i], nameLength + 1);
                signature = files::hash(signature, names[i], nameLength + 1);
                struct stat file;
                if (stat(path, &file) == 0) {
                    signature = files::hashStat(signature, file);
                    // (A file over kMaxFileSize adds nothing, and counts for nothing.)
                    const auto size = static_cast<uint64_t>(file.st_size);
                    if (reading != nullptr && S_ISREG(file.st_mode) && !reading->full && size <= kMaxFileSize) {
                        reading->full = reading->files == kMaxMapFiles || reading->bytes + size > kMaxMapBytes;
                        if (!reading->full) {
                            ++reading->files;
                            reading->bytes += static_cast<size_t>(size);
                            parseFile(*glib, path, *reading);
                        }
                    }
                }
            }
            free(names[i]);
        }
        free(names);
    });
    return signature;
}

void readMap(const libraries::Glib& glib, const char* dataDirs, uint64_t environment, int64_t now) {
    Reading reading = {};
    const uint64_t signature = scan(dataDirs, &glib, &reading);
    if (reading.failed) {
        freeEntries(reading.entries, reading.count);
        return;  // tried again at the next check
    }
    qsort(reading.entries, reading.count, sizeof(Entry), compareEntries);
    size_t kept = 0;
    for (size_t i = 0; i < reading.count; ++i) {
        if (kept > 0 && strcmp(reading.entries[kept - 1].gconfKey, reading.entries[i].gconfKey) == 0) {
            free(reading.entries[i].gconfKey);
            free(reading.entries[i].schema);
            free(reading.entries[i].path);
            free(reading.entries[i].key);
        } else {
            reading.entries[kept++] = reading.entries[i];
        }
    }
    freeEntries(map.entries, map.count);
    map.entries = reading.entries;
    map.count = kept;
    files::readAt(map.watch, environment, signature, now);
}

}  // namespace

bool find(const libraries::Glib& glib, const char* gconfKey, Target* target) {
    const char* const dataDirs = getenv("XDG_DATA_DIRS");
    const int64_t now = libraries::nowMs();
    const uint64_t environment = files::environmentOf(kVariables, 1);
    if (files::stale(map.watch, environment, now, [&] { return scan(dataDirs, nullptr, nullptr); })) {
        readMap(glib, dataDirs, environment, now);
    }
    size_t low = 0;
    size_t high = map.count;
    while (low < high) {
        const size_t middle = low + (high - low) / 2;
        const int order = strcmp(map.entries[middle].gconfKey, gconfKey);
        if (order == 0) {
            Entry& entry = map.entries[middle];
            *target = {entry.schema, entry.path, entry.key, &entry.checked};
            return true;
        }
        if (order < 0) {
            low = middle + 1;
        } else {
            high = middle;
        }
    }
    return false;
}

int gtkSetting(const char* gconfKey) {
    const libraries::Glib* const glib = libraries::glib();
    if (glib == nullptr) return -1;
    Target target;
    if (!find(*glib, gconfKey, &target) || target.path != nullptr) return -1;
    return gtk_settings::find(target.schema, target.key);
}

void giveBack() {
    freeEntries(map.entries, map.count);
    map = {};
}

}  // namespace gconf_map
