// The pieces of GNOME's GConf-to-GSettings map files (".convert") and of
// XDG_DATA_DIRS that the library reads with its own code rather than GLib's.
// Pure functions of their input, so that they can be fuzzed on their own.
//
// A .convert file is a key file: groups "[schema.id]", or
// "[schema.id:/path/]" for a relocatable schema at that path, and lines
// "gsettings-key = /gconf/key" (GLib's GKeyFile parses those).  In the file of
// gsettings-desktop-schemas, four keys of org.gnome.desktop.interface (the
// icon, GTK and cursor themes and the font) are commented out under the remark
// kDisabledThemeRemark, because GNOME chose not to migrate their old values;
// the map is about what the keys mean, so those lines count as well.  No other
// commented-out line does.
#ifndef XDGDIRECTORY_CONVERT_SYNTAX_H
#define XDGDIRECTORY_CONVERT_SYNTAX_H

#include <stddef.h>
#include <string.h>

namespace convert_syntax {

constexpr const char* kDisabledThemeRemark = "Disabled as we want users to use the new theme by default";

// XDG_DATA_DIRS where it is unset or empty: the XDG base directory default.
constexpr const char* kDefaultDataDirs = "/usr/local/share/:/usr/share/";

// Folders of XDG_DATA_DIRS past this many are not read, and longer entries
// are passed over: a bound on the work a hostile value can cause.
constexpr size_t kMaxDataDirs = 1024;
constexpr size_t kMaxDataDirLength = 3072;

inline bool isBlank(char c) { return c == ' ' || c == '\t'; }

// Calls f(start, length) for every entry of a search path (":"-separated) as
// GLib splits one (g_strsplit): empty, relative, long and late entries too,
// as GLib reads each of them; an empty value has none.
template <class F>
void forEachEntry(const char* value, F&& f) {
    if (value[0] == '\0') return;
    for (const char* p = value;;) {
        const char* const colon = strchr(p, ':');
        f(p, colon != nullptr ? static_cast<size_t>(colon - p) : strlen(p));
        if (colon == nullptr) return;
        p = colon + 1;
    }
}

// Calls f(start, length) for each usable folder of `value` (XDG_DATA_DIRS,
// or XDG_CONFIG_DIRS with its own `fallback`), in order: empty and relative
// entries, which XDG's base directories exclude, and over-long ones are
// passed over.
template <class F>
void forEachFolder(const char* value, F&& f, const char* fallback = kDefaultDataDirs) {
    if (value == nullptr || value[0] == '\0') value = fallback;
    size_t used = 0;
    forEachEntry(value, [&](const char* entry, size_t length) {
        if (used < kMaxDataDirs && length > 0 && entry[0] == '/' && length <= kMaxDataDirLength) {
            f(entry, length);
            ++used;
        }
    });
}

// Whether GSettings accepts `path` for a relocatable schema: it starts and
// ends with '/' and holds no "//" (GSettings prints a critical otherwise).
inline bool isValidSettingsPath(const char* path) {
    const size_t length = strlen(path);
    if (length == 0 || path[0] != '/' || path[length - 1] != '/') return false;
    return strstr(path, "//") == nullptr;
}

// Where a group's name splits into schema id and path: the length of the
// schema id, and the path after the ':' (null where there is none).
struct Group {
    size_t schemaLength;
    const char* path;
};
inline Group splitGroup(const char* name) {
    const char* const colon = strchr(name, ':');
    if (colon == nullptr) return {strlen(name), nullptr};
    return {static_cast<size_t>(colon - name), colon + 1};
}

// A line "gsettings-key = /gconf/key" of a comment (lines end with '\n' or
// the text's end), with blanks around its parts: the key's start and length,
// and the GConf key's.  False where the line is not of that form.
struct Mapping {
    const char* key;
    size_t keyLength;
    const char* gconfKey;
    size_t gconfKeyLength;
};
inline bool parseMappingLine(const char* line, size_t length, Mapping* mapping) {
    const char* p = line;
    const char* const end = line + length;
    while (p < end && isBlank(*p)) ++p;
    const char* const key = p;
    while (p < end && *p != '=' && !isBlank(*p)) ++p;
    const size_t keyLength = static_cast<size_t>(p - key);
    while (p < end && isBlank(*p)) ++p;
    if (keyLength == 0 || p == end || *p != '=') return false;
    ++p;
    while (p < end && isBlank(*p)) ++p;
    const char* const gconfKey = p;
    while (p < end && !isBlank(*p)) ++p;
    const size_t gconfKeyLength = static_cast<size_t>(p - gconfKey);
    while (p < end && isBlank(*p)) ++p;
    if (p != end || gconfKeyLength == 0 || gconfKey[0] != '/') return false;
    *mapping = {key, keyLength, gconfKey, gconfKeyLength};
    return true;
}

// Calls f(mapping) for each line of `comment` (a comment's text, as GKeyFile
// gives it: lines without their '#') that follows the remark
// kDisabledThemeRemark and maps a key, up to the first line that does not.
template <class F>
void forEachDisabledThemeMapping(const char* comment, F&& f) {
    bool afterRemark = false;
    for (const char* line = comment; line != nullptr && *line != '\0';) {
        const char* const newline = strchr(line, '\n');
        const size_t length = newline != nullptr ? static_cast<size_t>(newline - line) : strlen(line);
        const char* text = line;
        const char* textEnd = line + length;
        while (text < textEnd && isBlank(*text)) ++text;
        while (textEnd > text && isBlank(textEnd[-1])) --textEnd;
        Mapping mapping;
        if (static_cast<size_t>(textEnd - text) == strlen(kDisabledThemeRemark) &&
            memcmp(text, kDisabledThemeRemark, strlen(kDisabledThemeRemark)) == 0) {
            afterRemark = true;
        } else if (afterRemark && parseMappingLine(line, length, &mapping)) {
            f(mapping);
        } else {
            afterRemark = false;
        }
        line = newline != nullptr ? newline + 1 : nullptr;
    }
}

// Calls f(group, groupLength, key, keyLength) for each key of a key file's
// `text` (`size` bytes) that stands right below comment lines holding
// kDisabledThemeRemark: the keys whose comment can map a GConf key, so that
// only theirs need be asked of GKeyFile (which walks the group from its
// start for each one).  Lines as GKeyFile reads them: a comment starts with
// '#' (after any blanks), a blank line belongs to the comment below it, a
// group's line with '[' (a comment above it is the group's), and a key's
// holds '='.
template <class F>
void forEachRemarkedKey(const char* text, size_t size, F&& f) {
    const size_t remarkLength = strlen(kDisabledThemeRemark);
    const char* group = nullptr;
    size_t groupLength = 0;
    bool remarked = false;
    for (const char* line = text; line < text + size;) {
        const char* const newline = static_cast<const char*>(memchr(line, '\n', static_cast<size_t>(text + size - line)));
        const char* const end = newline != nullptr ? newline : text + size;
        const auto length = static_cast<size_t>(end - line);
        const char* start = line;
        while (start < end && isBlank(*start)) ++start;
        if (start == end) {
            // blank: part of the comment below
        } else if (*start == '#') {
            remarked = remarked ||
                       memmem(start, static_cast<size_t>(end - start), kDisabledThemeRemark, remarkLength) != nullptr;
        } else if (*start == '[') {
            const void* const close = memchr(start, ']', static_cast<size_t>(end - start));
            group = start + 1;
            groupLength = close != nullptr ? static_cast<size_t>(static_cast<const char*>(close) - group) : 0;
            remarked = false;
        } else if (const void* const equals = memchr(line, '=', length)) {
            const char* keyEnd = static_cast<const char*>(equals);
            while (keyEnd > start && isBlank(keyEnd[-1])) --keyEnd;
            if (remarked && group != nullptr) f(group, groupLength, start, static_cast<size_t>(keyEnd - start));
            remarked = false;
        }
        line = newline != nullptr ? newline + 1 : text + size;
    }
}

}  // namespace convert_syntax

#endif
