// The XSETTINGS manager's property (_XSETTINGS_SETTINGS, format 8), read as
// GTK 3 reads it, without trusting a byte of it:
//
//   1  byte order (0: least significant byte first, 1: most)   3 unused
//   4  serial       4  number of settings
//   then each setting:
//   1  type (0: integer, 1: string, 2: colour)   1 unused   2 name length N
//   N  name, padded to 4      4  serial of its last change
//   integer: 4 value; string: 4 length L, L bytes padded to 4; colour: 8
//
// As GTK 3.24 does (gdk/x11/xsettings-client.c), for the names GTK knows:
//  - a name and a string are C strings to GTK: each ends at its first NUL;
//  - an integer is held as one, which GTK shows as its decimal text where it
//    wants a string; a colour is held as a string GTK 3 never fills in, so
//    GTK shows null for it where it wants a string;
//  - a setting of another type is passed over without its value (so what
//    follows it is read from where the value would have been) and holds
//    nothing;
//  - the property is refused whole, as if the manager held nothing, where
//    its byte-order byte is neither 0 nor 1, where a setting runs past its
//    end, or where a name GTK knows comes again after it held a value.
// A count larger than the settings that follow is a setting running past the
// end.  Bytes after the last setting are not read.  Inline and free of any
// library, so that the fuzzer and the unit tests read exactly what the
// library reads.
#ifndef XDGDIRECTORY_XSETTINGS_FORMAT_H
#define XDGDIRECTORY_XSETTINGS_FORMAT_H

#include <stddef.h>
#include <stdint.h>
#include <string.h>

namespace xsettings_format {

// What the property holds for a name GTK knows, as GTK holds it.
enum class Kind : unsigned char {
    kUnset,    // not in it, or of a type GTK passes over: GTK takes the setting from elsewhere
    kString,   // `bytes` and `length`, inside the property, not NUL-terminated, cut at a NUL
    kInteger,  // `integer`
    kColour,   // GTK 3 shows null for it where it wants a string
};

struct Setting {
    Kind kind;
    const char* bytes;
    size_t length;
    int32_t integer;
};

// The most names a caller may ask for.
constexpr size_t kMaxKnown = 64;

namespace detail {

struct Reader {
    const unsigned char* data;
    size_t length;
    size_t at;
    bool bigEndian;

    bool has(size_t n) const { return n <= length - at; }
    uint16_t card16() {
        const unsigned char* p = data + at;
        at += 2;
        return bigEndian ? static_cast<uint16_t>(p[0] << 8 | p[1]) : static_cast<uint16_t>(p[1] << 8 | p[0]);
    }
    uint32_t card32() {
        const unsigned char* p = data + at;
        at += 4;
        return bigEndian ? uint32_t{p[0]} << 24 | uint32_t{p[1]} << 16 | uint32_t{p[2]} << 8 | p[3]
                         : uint32_t{p[3]} << 24 | uint32_t{p[2]} << 16 | uint32_t{p[1]} << 8 | p[0];
    }
    // `n` bytes and the padding to the next multiple of 4, where they are
    // there: their start, or null.
    const char* padded(size_t n) {
        const size_t withPadding = n + (3 - (n + 3) % 4);
        if (withPadding < n || !has(withPadding)) return nullptr;
        const char* const start = reinterpret_cast<const char*>(data + at);
        at += withPadding;
        return start;
    }
};

inline bool readAll(const void* property, size_t length, const char* const* known, size_t count, Setting* out) {
    // The names' lengths once, not at each of up to a quarter million settings.
    size_t lengths[kMaxKnown];
    for (size_t i = 0; i < count; ++i) lengths[i] = strlen(known[i]);
    Reader r = {static_cast<const unsigned char*>(property), length, 0, false};
    if (!r.has(12)) return false;
    const unsigned char order = r.data[0];
    if (order > 1) return false;
    r.bigEndian = order == 1;
    r.at = 4;
    r.card32();  // the serial
    const uint32_t settings = r.card32();
    for (uint32_t s = 0; s < settings; ++s) {
        if (!r.has(4)) return false;
        const unsigned char type = r.data[r.at];
        r.at += 2;
        const uint16_t nameLength = r.card16();
        const char* const name = r.padded(nameLength);
        if (name == nullptr || !r.has(4)) return false;
        r.card32();  // the serial of the last change
        Setting value = {Kind::kUnset, nullptr, 0, 0};
        switch (type) {
            case 0:
                if (!r.has(4)) return false;
                value.kind = Kind::kInteger;
                value.integer = static_cast<int32_t>(r.card32());
                break;
            case 1: {
                if (!r.has(4)) return false;
                const uint32_t valueLength = r.card32();
                const char* const bytes = r.padded(valueLength);
                if (bytes == nullptr) return false;
                value = {Kind::kString, bytes, strnlen(bytes, valueLength), 0};
                break;
            }
            case 2:
                if (!r.has(8)) return false;
                r.at += 8;
                value.kind = Kind::kColour;
                break;
            default:
                break;  // passed over, its value unread
        }
        const size_t cut = strnlen(name, nameLength);
        for (size_t i = 0; i < count; ++i) {
            if (lengths[i] != cut || memcmp(known[i], name, cut) != 0) continue;
            if (out[i].kind != Kind::kUnset) return false;  // a name GTK knows, again
            out[i] = value;
            break;
        }
    }
    return true;
}

}  // namespace detail

// Reads `property` (`length` bytes) for the `count` (at most kMaxKnown)
// names GTK knows, in `known`: out[i] is what it holds for known[i].  False
// where GTK refuses the property (or more names are asked for); then every
// out[i] is kUnset.
inline bool read(const void* property, size_t length, const char* const* known, size_t count, Setting* out) {
    for (size_t i = 0; i < count; ++i) out[i] = {Kind::kUnset, nullptr, 0, 0};
    if (count <= kMaxKnown && detail::readAll(property, length, known, count, out)) return true;
    for (size_t i = 0; i < count; ++i) out[i] = {Kind::kUnset, nullptr, 0, 0};
    return false;
}

// Whether `length` bytes at `s` are well-formed UTF-8 without a NUL: what a
// GTK string holds, and what the library hands on.
inline bool isUtf8(const char* s, size_t length) {
    const auto* p = reinterpret_cast<const unsigned char*>(s);
    const unsigned char* const end = p + length;
    while (p < end) {
        const unsigned char lead = *p++;
        if (lead == 0) return false;
        if (lead < 0x80) continue;
        unsigned char low = 0x80, high = 0xBF;
        int more;
        if (lead >= 0xC2 && lead <= 0xDF) {
            more = 1;
        } else if (lead >= 0xE0 && lead <= 0xEF) {
            more = 2;
            if (lead == 0xE0) low = 0xA0;
            if (lead == 0xED) high = 0x9F;  // no surrogates
        } else if (lead >= 0xF0 && lead <= 0xF4) {
            more = 3;
            if (lead == 0xF0) low = 0x90;
            if (lead == 0xF4) high = 0x8F;
        } else {
            return false;
        }
        if (end - p < more || *p < low || *p > high) return false;
        for (int i = 1; i < more; ++i) {
            if ((p[i] & 0xC0) != 0x80) return false;
        }
        p += more;
    }
    return true;
}

}  // namespace xsettings_format

#endif
