// The user's Xauthority file, read as libXau reads it, from bytes the caller
// has read whole: a run of entries, each a family (two bytes, most
// significant first) and four counted fields (a length in two bytes the same
// way, then that many bytes): the address, the display's number, the
// authorisation's name and its data.  An entry cut short ends the file.
// Nothing of the bytes is trusted.  Pure functions of their input, so that
// they can be fuzzed on their own.
#ifndef XDGDIRECTORY_XAUTHORITY_H
#define XDGDIRECTORY_XAUTHORITY_H

#include <stddef.h>
#include <stdint.h>
#include <string.h>

namespace xauthority {

constexpr uint16_t kFamilyInternet = 0;
constexpr uint16_t kFamilyInternet6 = 6;
constexpr uint16_t kFamilyLocal = 256;
constexpr uint16_t kFamilyWild = 65535;

// No real Xauthority file comes near this; a larger one is read as none.
constexpr size_t kMaxFileSize = 1 << 20;

struct Field {
    const unsigned char* bytes;  // within the file's bytes
    uint16_t length;
};

struct Entry {
    uint16_t family;
    Field address;
    Field number;
    Field name;
    Field data;
};

namespace detail {

inline bool card16(const unsigned char* bytes, size_t size, size_t* at, uint16_t* value) {
    if (size - *at < 2) return false;
    *value = static_cast<uint16_t>(bytes[*at] << 8 | bytes[*at + 1]);
    *at += 2;
    return true;
}

inline bool field(const unsigned char* bytes, size_t size, size_t* at, Field* out) {
    uint16_t length = 0;
    if (!card16(bytes, size, at, &length) || size - *at < length) return false;
    *out = {bytes + *at, length};
    *at += length;
    return true;
}

inline bool same(const Field& field, const void* bytes, size_t length) {
    return field.length == length && (length == 0 || memcmp(field.bytes, bytes, length) == 0);
}

}  // namespace detail

// The entry at *at of the file's `size` bytes, and *at past it; false at
// the end, or where the entry is cut short.
inline bool next(const unsigned char* bytes, size_t size, size_t* at, Entry* entry) {
    if (*at > size) return false;
    return detail::card16(bytes, size, at, &entry->family) && detail::field(bytes, size, at, &entry->address) &&
           detail::field(bytes, size, at, &entry->number) && detail::field(bytes, size, at, &entry->name) &&
           detail::field(bytes, size, at, &entry->data);
}

// What a connection asks for: its family and address, the display's number
// as text, and the authorisations it can send, the most wanted first.
struct Wanted {
    uint16_t family;
    const void* address;
    size_t addressLength;
    const char* number;
    size_t numberLength;
    const char* const* names;
    size_t nameCount;
};

// The entry libXau's XauGetBestAuthByAddr chooses: among the entries for
// the address (or of the wild family) and the display's number (or of
// none), the first of the most wanted name the file holds.  False where
// none is for the display.
inline bool best(const unsigned char* bytes, size_t size, const Wanted& wanted, Entry* found) {
    size_t bestName = wanted.nameCount;
    Entry entry;
    for (size_t at = 0; bestName > 0 && next(bytes, size, &at, &entry);) {
        const bool forAddress = wanted.family == kFamilyWild || entry.family == kFamilyWild ||
                                (entry.family == wanted.family &&
                                 detail::same(entry.address, wanted.address, wanted.addressLength));
        const bool forNumber = wanted.numberLength == 0 || entry.number.length == 0 ||
                               detail::same(entry.number, wanted.number, wanted.numberLength);
        if (!forAddress || !forNumber) continue;
        for (size_t name = 0; name < bestName; ++name) {
            if (detail::same(entry.name, wanted.names[name], strlen(wanted.names[name]))) {
                *found = entry;
                bestName = name;
                break;
            }
        }
    }
    return bestName < wanted.nameCount;
}

}  // namespace xauthority

#endif
