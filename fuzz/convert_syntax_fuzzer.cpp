// libFuzzer target for what the library parses itself of XDG_DATA_DIRS and of
// GNOME's .convert files (src/formats/convert_syntax.h).  The input, up to its first
// NUL, is taken as each of: a value of XDG_DATA_DIRS, a settings path, a group
// name, a mapping line and a comment.  Beyond what the sanitizers see, each
// answer is checked against what the input holds.
#include <algorithm>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>

#include "formats/convert_syntax.h"
#include "formats/dconf_profile.h"

namespace {

[[noreturn]] void fail(const char* what) {
    std::fprintf(stderr, "parsing fault: %s\n", what);
    std::abort();
}

bool within(const std::string& text, const char* p, size_t length) {
    return p >= text.data() && p + length <= text.data() + text.size();
}

bool hasBlank(const char* p, size_t length) {
    for (size_t i = 0; i < length; ++i) {
        if (p[i] == ' ' || p[i] == '\t') return true;
    }
    return false;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    const char* const bytes = reinterpret_cast<const char*>(data);
    const std::string in(bytes, strnlen(bytes, size));

    // XDG_DATA_DIRS: absolute entries in order, none with ':', at most the bound.
    size_t count = 0;
    const char* previous = nullptr;
    convert_syntax::forEachFolder(in.c_str(), [&](const char* dir, size_t length) {
        const bool isDefault = in.empty();
        if (!isDefault && !within(in, dir, length)) fail("a folder outside the value");
        if (length == 0 || dir[0] != '/' || length > convert_syntax::kMaxDataDirLength) fail("a folder passed that should not be");
        if (memchr(dir, ':', length) != nullptr) fail("a folder holding ':'");
        if (previous != nullptr && dir <= previous) fail("folders out of order");
        previous = dir;
        ++count;
    });
    if (count > convert_syntax::kMaxDataDirs) fail("more folders than the bound");

    // A search path as GLib splits it: every entry, joined again with ':', is the value.
    std::string joined;
    size_t entries = 0;
    convert_syntax::forEachEntry(in.c_str(), [&](const char* entry, size_t length) {
        if (!within(in, entry, length) || memchr(entry, ':', length) != nullptr) fail("an entry not of the value");
        joined += (entries++ == 0 ? "" : ":") + std::string(entry, length);
    });
    if (joined != in || (in.empty() ? entries != 0 : entries != 1 + std::count(in.begin(), in.end(), ':'))) {
        fail("the entries are not the value's");
    }

    // The keys below the remark: each a group's and a key's name inside the text.
    convert_syntax::forEachRemarkedKey(in.data(), in.size(), [&](const char* group, size_t groupLength, const char* key,
                                                                size_t keyLength) {
        if (!within(in, group, groupLength) || !within(in, key, keyLength)) fail("a remarked key outside the text");
        if (memchr(key, '\n', keyLength) != nullptr || memchr(group, '\n', groupLength) != nullptr) {
            fail("a remarked key's name across lines");
        }
    });

    // A dconf profile's line: a name inside it, with nothing dconf strips
    // around it and no comment in it.
    dconf_profile::Database database;
    if (dconf_profile::parseLine(in.data(), in.size(), &database)) {
        if (!within(in, database.name, database.length) || database.length == 0) fail("a database name outside the line");
        if (dconf_profile::isSpace(database.name[database.length - 1]) ||
            memchr(database.name, '#', database.length) != nullptr) {
            fail("a database name with what dconf strips");
        }
    }

    // Settings paths, against the rule read another way.
    const bool valid = !in.empty() && in.front() == '/' && in.back() == '/' && in.find("//") == std::string::npos;
    if (convert_syntax::isValidSettingsPath(in.c_str()) != valid) fail("path check disagrees");

    // Group names: the schema part holds no ':'; the path follows the first.
    const convert_syntax::Group group = convert_syntax::splitGroup(in.c_str());
    if (group.schemaLength > in.size() || memchr(in.data(), ':', group.schemaLength) != nullptr) fail("schema part wrong");
    if ((group.path == nullptr) != (in.find(':') == std::string::npos)) fail("path found wrongly");
    if (group.path != nullptr && group.path != in.c_str() + group.schemaLength + 1) fail("path in the wrong place");

    // A mapping line: the key and the GConf key are within it, blank-free, and
    // the GConf key starts with '/'.
    convert_syntax::Mapping mapping;
    if (convert_syntax::parseMappingLine(in.data(), in.size(), &mapping)) {
        if (!within(in, mapping.key, mapping.keyLength) || !within(in, mapping.gconfKey, mapping.gconfKeyLength)) {
            fail("mapping outside the line");
        }
        if (mapping.keyLength == 0 || hasBlank(mapping.key, mapping.keyLength) ||
            memchr(mapping.key, '=', mapping.keyLength) != nullptr) {
            fail("bad key accepted");
        }
        if (mapping.gconfKeyLength == 0 || mapping.gconfKey[0] != '/' || hasBlank(mapping.gconfKey, mapping.gconfKeyLength)) {
            fail("bad GConf key accepted");
        }
    }

    // A comment: each mapping lies within it, after a remark line.
    const size_t remark = in.find(convert_syntax::kDisabledThemeRemark);
    convert_syntax::forEachDisabledThemeMapping(in.c_str(), [&](const convert_syntax::Mapping& m) {
        if (!within(in, m.key, m.keyLength) || !within(in, m.gconfKey, m.gconfKeyLength)) fail("comment mapping outside");
        if (remark == std::string::npos || m.key < in.data() + remark) fail("mapping before any remark");
    });
    return 0;
}
