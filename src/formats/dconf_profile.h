// A line of a dconf profile, read as dconf reads it: blanks (ASCII white
// space) before it and before its end, and anything from a '#', are not
// part of it; what is left names a database, "user-db:NAME" (the user's,
// in the configuration folder), "system-db:NAME" (in /etc/dconf/db),
// "service-db:NAME" (the dconf service's, in the runtime folder) or
// "file-db:PATH".  Any other line names none.  Pure functions of their
// input, so that they can be fuzzed on their own.
#ifndef XDGDIRECTORY_DCONF_PROFILE_H
#define XDGDIRECTORY_DCONF_PROFILE_H

#include <stddef.h>
#include <string.h>

namespace dconf_profile {

// The folder system-db: names its databases in.
constexpr const char* kSystemFolder = "/etc/dconf/db";

enum class Kind { kUser, kSystem, kService, kFile };

struct Database {
    Kind kind;
    const char* name;  // within the line; for kFile, the path
    size_t length;
};

// GLib's g_ascii_isspace, which dconf strips lines with (a vertical tab is
// none).
inline bool isSpace(char c) { return c == ' ' || c == '\t' || c == '\n' || c == '\f' || c == '\r'; }

// The database `line` (`length` bytes, without its newline) names, in
// *database; false where it names none (a blank line, a comment, an empty
// name, any other text).
inline bool parseLine(const char* line, size_t length, Database* database) {
    const char* begin = line;
    const char* end = line + length;
    while (begin < end && isSpace(*begin)) ++begin;
    const void* const comment = memchr(begin, '#', static_cast<size_t>(end - begin));
    if (comment != nullptr) end = static_cast<const char*>(comment);
    while (end > begin && isSpace(end[-1])) --end;
    struct Prefix {
        const char* text;
        size_t length;
        Kind kind;
    };
    static constexpr Prefix kPrefixes[] = {{"user-db:", 8, Kind::kUser},
                                           {"system-db:", 10, Kind::kSystem},
                                           {"service-db:", 11, Kind::kService},
                                           {"file-db:", 8, Kind::kFile}};
    const auto left = static_cast<size_t>(end - begin);
    for (const Prefix& prefix : kPrefixes) {
        if (left > prefix.length && memcmp(begin, prefix.text, prefix.length) == 0) {
            *database = {prefix.kind, begin + prefix.length, left - prefix.length};
            return true;
        }
    }
    return false;
}

}  // namespace dconf_profile

#endif
