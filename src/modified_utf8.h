// Conversion of C strings to the VM's modified UTF-8, the only form that
// JNI's NewStringUTF reads correctly.
//
// Modified UTF-8 differs from UTF-8 in two ways: U+0000 is written C0 80, and a
// character above U+FFFF is written as its UTF-16 surrogate pair, each half in
// a three-byte form (ED A0..BF xx).  NewStringUTF checks nothing, so a four-byte
// UTF-8 sequence or a stray byte handed to it corrupts the string and may drop
// the characters after it.
//
// Here a string that is already valid modified UTF-8 is left as it is.  Any
// other string is transcoded: a four-byte UTF-8 sequence becomes its surrogate
// pair, and each maximal invalid subpart (the longest start of a well-formed
// sequence, or else one byte) becomes U+FFFD, as Java's own UTF-8 decoder does.
// C0 80 and three-byte surrogate forms are valid modified UTF-8 and are kept.
#ifndef XDGDIRECTORY_MODIFIED_UTF8_H
#define XDGDIRECTORY_MODIFIED_UTF8_H

#include <stddef.h>
#include <stdint.h>
#include <string.h>

namespace modified_utf8 {

// A transcoded string is at most this many times as long as its input: the
// worst case is a stray byte that becomes the three bytes of U+FFFD.
constexpr size_t kMaxGrowth = 3;

// The sequence that starts at a non-NUL byte: its length in bytes and whether it
// is well formed.  Well formed are a byte below 80, C0 80, and the two-, three-
// and four-byte forms of UTF-8 (surrogates included among the three-byte ones).
// For a sequence that is not well formed, `length` is its maximal subpart, at
// least one byte.  Reads stop at the first byte that does not fit, so they
// never pass the terminating NUL.
struct Sequence {
    unsigned length;
    bool wellFormed;
};

inline Sequence classify(const unsigned char* p) {
    const unsigned char lead = p[0];
    if (lead < 0x80) return {1, true};
    unsigned char low = 0x80;   // range of the second byte
    unsigned char high = 0xBF;
    unsigned trailing;          // continuation bytes the lead asks for
    if (lead == 0xC0) {
        high = 0x80;            // C0 80 alone: U+0000
        trailing = 1;
    } else if (lead >= 0xC2 && lead <= 0xDF) {
        trailing = 1;
    } else if (lead == 0xE0) {
        low = 0xA0;
        trailing = 2;
    } else if (lead >= 0xE1 && lead <= 0xEF) {
        trailing = 2;
    } else if (lead == 0xF0) {
        low = 0x90;
        trailing = 3;
    } else if (lead >= 0xF1 && lead <= 0xF3) {
        trailing = 3;
    } else if (lead == 0xF4) {
        high = 0x8F;
        trailing = 3;
    } else {
        return {1, false};      // 80..BF, C1, F5..FF start nothing
    }
    if (p[1] < low || p[1] > high) return {1, false};
    for (unsigned i = 2; i <= trailing; ++i) {
        if ((p[i] & 0xC0) != 0x80) return {i, false};
    }
    return {trailing + 1, true};
}

// The number of leading bytes of `s` that are valid modified UTF-8.  The whole
// string is valid exactly when s[result] is its terminating NUL.
inline size_t validPrefixLength(const char* s) {
    const unsigned char* const begin = reinterpret_cast<const unsigned char*>(s);
    const unsigned char* p = begin;
    const unsigned char* const end = begin + strlen(s);
    // ASCII runs, eight bytes at a time, within the string's known length.
    constexpr uint64_t kHighBits = 0x8080808080808080u;
    for (;;) {
        while (end - p >= 8) {
            uint64_t word;
            memcpy(&word, p, sizeof word);
            if (word & kHighBits) break;
            p += 8;
        }
        while (p < end && *p < 0x80) ++p;
        if (p == end) return static_cast<size_t>(p - begin);
        const Sequence sequence = classify(p);
        if (!sequence.wellFormed || sequence.length == 4) return static_cast<size_t>(p - begin);
        p += sequence.length;
    }
}

// Appends the three-byte form of the UTF-16 code unit `unit` at `out`.
inline unsigned char* putThreeByteForm(unsigned char* out, unsigned unit) {
    out[0] = static_cast<unsigned char>(0xE0 | (unit >> 12));
    out[1] = static_cast<unsigned char>(0x80 | ((unit >> 6) & 0x3F));
    out[2] = static_cast<unsigned char>(0x80 | (unit & 0x3F));
    return out + 3;
}

// Writes the modified UTF-8 form of `in`, NUL-terminated, to `out`, which must
// hold kMaxGrowth * strlen(in) + 1 bytes.  Returns the length written, NUL not
// counted.
inline size_t transcode(const char* in, char* out) {
    const unsigned char* p = reinterpret_cast<const unsigned char*>(in);
    unsigned char* const begin = reinterpret_cast<unsigned char*>(out);
    unsigned char* o = begin;
    while (*p != 0) {
        if (*p < 0x80) {
            *o++ = *p++;
            continue;
        }
        const Sequence sequence = classify(p);
        if (!sequence.wellFormed) {
            o = putThreeByteForm(o, 0xFFFD);
        } else if (sequence.length < 4) {
            memcpy(o, p, sequence.length);
            o += sequence.length;
        } else {
            const unsigned codePoint = ((p[0] & 0x07u) << 18) | ((p[1] & 0x3Fu) << 12) |
                                       ((p[2] & 0x3Fu) << 6) | (p[3] & 0x3Fu);
            const unsigned offset = codePoint - 0x10000;
            o = putThreeByteForm(o, 0xD800 + (offset >> 10));
            o = putThreeByteForm(o, 0xDC00 + (offset & 0x3FF));
        }
        p += sequence.length;
    }
    *o = 0;
    return static_cast<size_t>(o - begin);
}

}  // namespace modified_utf8

#endif
