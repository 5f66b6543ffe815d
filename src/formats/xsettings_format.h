// The XSETTINGS manager's property (_XSETTINGS_SETTINGS, format 8), read
// without trusting a byte of it:
//
//   1  byte order (0: least significant byte first, 1: most)   3 unused
//   4  serial       4  number of settings
//   then each setting:
//   1  type (0: integer, 1: string, 2: colour)   1 unused   2 name length N
//   N  name, padded to 4      4  serial of its last change
//   integer: 4 value; string: 4 length L, L bytes padded to 4; colour: 8
//
// A property that does not follow this form to its last byte (a byte-order
// byte of another value, a count or a length past its end, an unknown type,
// a name given twice) is refused whole, as GTK refuses it: it holds no
// setting.  Inline and free of any library, so that the fuzzer and the unit
// tests read exactly what the library reads.
#ifndef XDGDIRECTORY_XSETTINGS_FORMAT_H
#define XDGDIRECTORY_XSETTINGS_FORMAT_H

#include <stddef.h>
#include <stdint.h>
#include <string.h>

namespace xsettings_format {

// A string setting's value, inside the property: not NUL-terminated.
struct Text {
    const char* bytes;  // null: the property does not hold the name as a string
    size_t length;
};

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
    // Skips `n` bytes and the padding to the next multiple of 4.
    bool skipPadded(size_t n) {
        if (!has(n)) return false;
        const size_t padded = n + (3 - (n + 3) % 4);
        if (!has(padded)) return false;
        at += padded;
        return true;
    }
};

}  // namespace detail

namespace detail {

inline bool readAll(const void* property, size_t length, const char* const* names, size_t count, Text* out) {
    Reader r = {static_cast<const unsigned char*>(property), length, 0, false};
    if (!r.has(12)) return false;
    const unsigned char order = r.data[0];
    if (order > 1) return false;
    r.bigEndian = order == 1;
    r.at = 4;
    r.card32();  // the serial
    const uint32_t settings = r.card32();
    // Every setting takes at least 12 bytes: a count that cannot fit is
    // refused before any is read.
    if (settings > (length - r.at) / 12) return false;
    // A name asked for that is given twice refuses the property, as GTK
    // refuses any name given twice.
    bool ok = true;
    for (uint32_t s = 0; ok && s < settings; ++s) {
        if (!r.has(4)) return false;
        const unsigned char type = r.data[r.at];
        r.at += 2;
        const uint16_t nameLength = r.card16();
        const size_t nameAt = r.at;
        if (!r.skipPadded(nameLength) || !r.has(4)) return false;
        r.card32();  // the serial of the last change
        const char* const name = reinterpret_cast<const char*>(r.data + nameAt);
        Text value = {nullptr, 0};
        switch (type) {
            case 0:
                if (!r.has(4)) return false;
                r.at += 4;
                break;
            case 1: {
                if (!r.has(4)) return false;
                const uint32_t valueLength = r.card32();
                const size_t valueAt = r.at;
                if (!r.skipPadded(valueLength)) return false;
                value = {reinterpret_cast<const char*>(r.data + valueAt), valueLength};
                break;
            }
            case 2:
                if (!r.has(8)) return false;
                r.at += 8;
                break;
            default:
                return false;
        }
        for (size_t i = 0; i < count; ++i) {
            if (strlen(names[i]) != nameLength || memcmp(names[i], name, nameLength) != 0) continue;
            if (out[i].bytes != nullptr || out[i].length != 0) {
                ok = false;  // the same name twice
                break;
            }
            // A name held as another type is held as no string; its mark
            // (length 1 without bytes) still catches a second sighting.
            out[i] = value.bytes != nullptr ? value : Text{nullptr, 1};
        }
    }
    return ok;
}

}  // namespace detail

// Reads `property` (`length` bytes) and, for each of the `count` names in
// `names`, sets out[i] to its string value, or to {null, 0} where the
// property holds it as no string.  False where the property is refused;
// then every out[i] is {null, 0}.
inline bool read(const void* property, size_t length, const char* const* names, size_t count, Text* out) {
    for (size_t i = 0; i < count; ++i) out[i] = {nullptr, 0};
    const bool accepted = detail::readAll(property, length, names, count, out);
    for (size_t i = 0; i < count; ++i) {
        if (!accepted || out[i].bytes == nullptr) out[i] = {nullptr, 0};
    }
    return accepted;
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
