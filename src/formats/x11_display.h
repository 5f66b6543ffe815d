// An X display's name, read as libxcb reads it:
//   [protocol/][host]:number[.screen]
// the protocol and the host each up to the last '/' and the last ':'
// (so "[::1]:0" names the host "[::1]", and "unix/:0" the protocol "unix"
// and no host), the number and the screen in decimal, nothing after them.
// (A socket's path, the other form, is told by the file it names, which is
// the caller's to look at.)  Depends on nothing of the project.
#ifndef XDGDIRECTORY_X11_DISPLAY_H
#define XDGDIRECTORY_X11_DISPLAY_H

#include <stddef.h>
#include <stdint.h>
#include <string.h>

namespace x11_display {

// Parts of the name they were read from (not NUL-terminated).
struct Part {
    const char* text;  // null: none
    size_t length;
    bool is(const char* other) const {
        return text != nullptr && length == strlen(other) && memcmp(text, other, length) == 0;
    }
};

struct Name {
    Part protocol;  // none where the name has no '/'
    Part host;      // empty for a local display
    int number;
    int screen;
};

// The digits at `at` as a number no larger than INT32_MAX; *end past them.
// False where there is no digit, or the number is larger.
inline bool number(const char* at, const char** end, int* value) {
    if (*at < '0' || *at > '9') return false;
    int64_t total = 0;
    for (; *at >= '0' && *at <= '9'; ++at) {
        total = total * 10 + (*at - '0');
        if (total > INT32_MAX) return false;
    }
    *end = at;
    *value = static_cast<int>(total);
    return true;
}

// False where `name` is no display's name (or its number or screen is
// larger than INT32_MAX, which names no server either).
inline bool parse(const char* name, Name* out) {
    Name parsed = {{nullptr, 0}, {nullptr, 0}, 0, 0};
    const char* const slash = strrchr(name, '/');
    if (slash != nullptr) {
        parsed.protocol = {name, static_cast<size_t>(slash - name)};
        name = slash + 1;
    }
    const char* const colon = strrchr(name, ':');
    if (colon == nullptr) return false;
    parsed.host = {name, static_cast<size_t>(colon - name)};
    const char* end = nullptr;
    if (!number(colon + 1, &end, &parsed.number)) return false;
    if (*end == '.') {
        if (!number(end + 1, &end, &parsed.screen)) return false;
    }
    if (*end != '\0') return false;
    *out = parsed;
    return true;
}

// Whether the display is reached through a local socket: its protocol is
// "unix", or it has none and its host is empty or "unix".  Otherwise over
// TCP, where the protocol is none, "tcp", "inet" or "inet6".
inline bool local(const Name& name) {
    if (name.protocol.text != nullptr) return name.protocol.is("unix");
    return name.host.length == 0 || name.host.is("unix");
}

inline bool overTcp(const Name& name) {
    if (local(name)) return false;
    return name.protocol.text == nullptr || name.protocol.is("tcp") || name.protocol.is("inet") ||
           name.protocol.is("inet6");
}

}  // namespace x11_display

#endif
