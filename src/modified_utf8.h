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
//
// Well formed, here, are: a byte below 80; C0 80; C2..DF with one continuation
// byte; E0 A0..BF, E1..EF 80..BF (surrogates included) with one more; F0 90..BF,
// F1..F3 80..BF, F4 80..8F with two more.  All but the four-byte forms are valid
// modified UTF-8.
#ifndef XDGDIRECTORY_MODIFIED_UTF8_H
#define XDGDIRECTORY_MODIFIED_UTF8_H

#include <stddef.h>
#include <stdint.h>
#include <string.h>

#if defined(__SSE2__)
#include <emmintrin.h>
#endif

namespace modified_utf8 {

// A transcoded string is at most this many times as long as its input: the
// worst case is a stray byte that becomes the three bytes of U+FFFD.
constexpr size_t kMaxGrowth = 3;

inline bool isContinuation(unsigned char byte) { return (byte & 0xC0) == 0x80; }

// The range that the second byte of a sequence must lie in, after `lead`.
inline bool secondByteFits(unsigned char lead, unsigned char second) {
    switch (lead) {
        case 0xC0: return second == 0x80;
        case 0xE0: return second >= 0xA0 && second <= 0xBF;
        case 0xF0: return second >= 0x90 && second <= 0xBF;
        case 0xF4: return second >= 0x80 && second <= 0x8F;
        default: return isContinuation(second);
    }
}

// The number of continuation bytes that `lead` asks for; -1 where it starts
// no well-formed sequence (80..BF, C1, F5..FF).
inline int trailingBytes(unsigned char lead) {
    if (lead < 0x80) return 0;
    if (lead < 0xC2) return lead == 0xC0 ? 1 : -1;
    if (lead < 0xE0) return 1;
    if (lead < 0xF0) return 2;
    if (lead < 0xF5) return 3;
    return -1;
}

// The length of the well-formed sequence at `p` (a byte of 80 or above), or 0
// where there is none.  Reads stop at the first byte that does not fit, so
// they never pass the terminating NUL.
inline unsigned sequenceLength(const unsigned char* p) {
    const unsigned char lead = p[0];
    // The common forms first: C2..DF xx, and E1..EF xx xx (ED, the surrogates, included).
    if (lead >= 0xC2 && lead <= 0xDF) return isContinuation(p[1]) ? 2 : 0;
    if (lead >= 0xE1 && lead <= 0xEF) return isContinuation(p[1]) && isContinuation(p[2]) ? 3 : 0;
    const int trailing = trailingBytes(lead);
    if (trailing <= 0 || !secondByteFits(lead, p[1])) return 0;
    if (trailing >= 2 && !isContinuation(p[2])) return 0;
    if (trailing == 3 && !isContinuation(p[3])) return 0;
    return static_cast<unsigned>(trailing) + 1;
}

// The maximal subpart at `p`, where no well-formed sequence starts: the
// longest start of one, or else the one byte.
inline unsigned maximalSubpartLength(const unsigned char* p) {
    const int trailing = trailingBytes(p[0]);
    if (trailing <= 0 || !secondByteFits(p[0], p[1])) return 1;
    if (!isContinuation(p[2])) return 2;
    return 3;  // only a four-byte form can be cut short after three bytes
}

constexpr uint64_t kHighBits = 0x8080808080808080u;

// Where the run of ASCII bytes at `p` ends, found eight bytes at a time.
// `end` is the string's end, so no read passes it.
inline const unsigned char* skipAscii(const unsigned char* p, const unsigned char* end) {
    if (*p >= 0x80) return p;  // between two multi-byte sequences: no run at all
    uint64_t word;
    while (end - p >= 8) {
        memcpy(&word, p, sizeof word);
        if (word & kHighBits) break;
        p += 8;
    }
    while (p < end && *p < 0x80) ++p;
    return p;
}

struct Scan {
    size_t length;       // strlen of the string
    size_t validLength;  // bytes at its start that are valid modified UTF-8
};

#if defined(__SSE2__)
// The first byte of `s` that is NUL or not ASCII, sixteen bytes at a time.
// The loads are aligned, so they stay within the 16-byte blocks, and so the
// pages, that hold the string; past its NUL they may read bytes that belong to
// no object, which no fault can come of but a sanitizer would report, so this
// function alone is not instrumented.
__attribute__((no_sanitize_address)) inline const unsigned char* firstNulOrNonAscii(const char* s) {
    const uintptr_t address = reinterpret_cast<uintptr_t>(s);
    const __m128i* block = reinterpret_cast<const __m128i*>(address & ~uintptr_t{15});
    const __m128i zero = _mm_setzero_si128();
    __m128i bytes = _mm_load_si128(block);
    // Bits for the bytes of the first block that come before the string are cleared.
    unsigned mask = static_cast<unsigned>(_mm_movemask_epi8(_mm_cmpeq_epi8(bytes, zero)) |
                                          _mm_movemask_epi8(bytes)) &
                    (0xFFFFu << (address & 15));
    while (mask == 0) {
        bytes = _mm_load_si128(++block);
        mask = static_cast<unsigned>(_mm_movemask_epi8(_mm_cmpeq_epi8(bytes, zero)) | _mm_movemask_epi8(bytes));
    }
    return reinterpret_cast<const unsigned char*>(block) + __builtin_ctz(mask);
}
#else
inline const unsigned char* firstNulOrNonAscii(const char* s) {
    const unsigned char* p = reinterpret_cast<const unsigned char*>(s);
    while (*p != 0 && *p < 0x80) ++p;
    return p;
}
#endif

// How much of `s` can go to the VM as it is.  The whole string can exactly
// when validLength == length.
inline Scan scan(const char* s) {
    const unsigned char* const begin = reinterpret_cast<const unsigned char*>(s);
    // Most values are ASCII: one pass finds both their end and that they are.
    const unsigned char* p = firstNulOrNonAscii(s);
    if (*p == 0) {
        const size_t length = static_cast<size_t>(p - begin);
        return {length, length};
    }
    const unsigned char* const end = p + strlen(reinterpret_cast<const char*>(p));
    const size_t length = static_cast<size_t>(end - begin);
    for (;;) {
        p = skipAscii(p, end);
        if (p == end) break;
        const unsigned sequence = sequenceLength(p);
        if (sequence == 0 || sequence == 4) break;
        p += sequence;
    }
    return {length, static_cast<size_t>(p - begin)};
}

// Appends the three-byte form of the UTF-16 code unit `unit` at `out`.
inline unsigned char* putThreeByteForm(unsigned char* out, unsigned unit) {
    out[0] = static_cast<unsigned char>(0xE0 | (unit >> 12));
    out[1] = static_cast<unsigned char>(0x80 | ((unit >> 6) & 0x3F));
    out[2] = static_cast<unsigned char>(0x80 | (unit & 0x3F));
    return out + 3;
}

// Writes the modified UTF-8 form of the `length` bytes at `in` (a string's
// tail, NUL after it) to `out`, NUL-terminated.  `out` must hold
// kMaxGrowth * length + 1 bytes.  Returns the length written, NUL not counted.
inline size_t transcode(const char* in, size_t length, char* out) {
    const unsigned char* p = reinterpret_cast<const unsigned char*>(in);
    const unsigned char* const end = p + length;
    unsigned char* const begin = reinterpret_cast<unsigned char*>(out);
    unsigned char* o = begin;
    while (p < end) {
        for (const unsigned char* const run = skipAscii(p, end); p < run;) *o++ = *p++;
        if (p == end) break;
        switch (sequenceLength(p)) {
            case 2:
                o[0] = p[0];
                o[1] = p[1];
                o += 2;
                p += 2;
                break;
            case 3:
                o[0] = p[0];
                o[1] = p[1];
                o[2] = p[2];
                o += 3;
                p += 3;
                break;
            case 4: {
                const unsigned codePoint = ((p[0] & 0x07u) << 18) | ((p[1] & 0x3Fu) << 12) |
                                           ((p[2] & 0x3Fu) << 6) | (p[3] & 0x3Fu);
                const unsigned offset = codePoint - 0x10000;
                o = putThreeByteForm(o, 0xD800 + (offset >> 10));
                o = putThreeByteForm(o, 0xDC00 + (offset & 0x3FF));
                p += 4;
                break;
            }
            default:
                o = putThreeByteForm(o, 0xFFFD);
                p += maximalSubpartLength(p);
                break;
        }
    }
    *o = 0;
    return static_cast<size_t>(o - begin);
}

}  // namespace modified_utf8

#endif
