// Decoding of C strings (UTF-8, or whatever bytes the environment holds) to
// the UTF-16 code units of a Java string.
//
// The rules are Java's own UTF-8 decoder's, plus the VM's modified UTF-8:
//  - well-formed sequences give their character; a four-byte form gives its
//    surrogate pair;
//  - C0 80 gives U+0000, and a three-byte form of a surrogate (ED A0..BF xx)
//    gives that surrogate, as the VM's NewStringUTF reads them;
//  - each maximal invalid subpart (the longest start of a well-formed
//    sequence, or else one byte) gives U+FFFD.
// Well formed, here, are: a byte below 80; C0 80; C2..DF with one continuation
// byte; E0 A0..BF, E1..EF 80..BF (surrogates included) with one more; F0
// 90..BF, F1..F3 80..BF, F4 80..8F with two more.
//
// Every input byte gives at most one code unit (a four-byte form gives two
// from four), so the output never has more units than the input has bytes.
#ifndef XDGDIRECTORY_UTF16_DECODER_H
#define XDGDIRECTORY_UTF16_DECODER_H

#include <stddef.h>
#include <stdint.h>
#include <string.h>

#if defined(__SSE2__)
#include <emmintrin.h>
#endif

namespace utf16_decoder {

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
    const int trailing = trailingBytes(p[0]);
    if (trailing <= 0 || !secondByteFits(p[0], p[1])) return 0;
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

// Copies the run of ASCII bytes that starts at `p` (before `end`) to `out`,
// one unit a byte, and returns its length.  `out` must hold a unit for every
// byte from `p` to `end`: sixteen units are written at a time, so up to
// fifteen past the run may be written too, for the caller to overwrite or
// leave unread.
inline size_t copyAsciiRun(const unsigned char* const p, const unsigned char* const end, uint16_t* const out) {
    const size_t left = static_cast<size_t>(end - p);
    size_t at = 0;
#if defined(__SSE2__)
    const __m128i zero = _mm_setzero_si128();
    while (left - at >= 16) {
        const __m128i bytes = _mm_loadu_si128(reinterpret_cast<const __m128i*>(p + at));
        _mm_storeu_si128(reinterpret_cast<__m128i*>(out + at), _mm_unpacklo_epi8(bytes, zero));
        _mm_storeu_si128(reinterpret_cast<__m128i*>(out + at + 8), _mm_unpackhi_epi8(bytes, zero));
        const unsigned high = static_cast<unsigned>(_mm_movemask_epi8(bytes));
        if (high != 0) return at + static_cast<size_t>(__builtin_ctz(high));
        at += 16;
    }
#endif
    uint64_t word;
    while (left - at >= 8) {
        memcpy(&word, p + at, sizeof word);
        if (word & kHighBits) break;
        for (int i = 0; i < 8; ++i) out[at + i] = p[at + i];
        at += 8;
    }
    while (at < left && p[at] < 0x80) {
        out[at] = p[at];
        ++at;
    }
    return at;
}

// Writes the UTF-16 code units of the `length` bytes at `in` (NUL after them)
// to `out`, which must hold `length` units.  Returns the number written.
inline size_t decode(const char* in, size_t length, uint16_t* out) {
    const unsigned char* p = reinterpret_cast<const unsigned char*>(in);
    const unsigned char* const end = p + length;
    uint16_t* const begin = out;
    uint16_t* o = out;
    while (p < end) {
        if (*p < 0x80) {
            // No byte gives more than one unit, so `o` has room for a unit
            // for every byte from `p` on.
            const size_t run = copyAsciiRun(p, end, o);
            p += run;
            o += run;
            if (p == end) break;
        }
        const unsigned char lead = p[0];
        // The common forms first: C2..DF xx, and E1..EF xx xx (ED, the surrogates, included).
        if (lead >= 0xC2 && lead <= 0xDF && isContinuation(p[1])) {
            *o++ = static_cast<uint16_t>(((lead & 0x1Fu) << 6) | (p[1] & 0x3Fu));
            p += 2;
            continue;
        }
        if (lead >= 0xE1 && lead <= 0xEF && isContinuation(p[1]) && isContinuation(p[2])) {
            *o++ = static_cast<uint16_t>(((lead & 0x0Fu) << 12) | ((p[1] & 0x3Fu) << 6) | (p[2] & 0x3Fu));
            p += 3;
            continue;
        }
        switch (sequenceLength(p)) {
            case 2:  // C0 80
                *o++ = 0;
                p += 2;
                break;
            case 3:  // E0 A0..BF xx
                *o++ = static_cast<uint16_t>(((p[1] & 0x3Fu) << 6) | (p[2] & 0x3Fu));
                p += 3;
                break;
            case 4: {
                const unsigned codePoint = ((lead & 0x07u) << 18) | ((p[1] & 0x3Fu) << 12) |
                                           ((p[2] & 0x3Fu) << 6) | (p[3] & 0x3Fu);
                const unsigned offset = codePoint - 0x10000;
                *o++ = static_cast<uint16_t>(0xD800 + (offset >> 10));
                *o++ = static_cast<uint16_t>(0xDC00 + (offset & 0x3FF));
                p += 4;
                break;
            }
            default:
                *o++ = 0xFFFD;
                p += maximalSubpartLength(p);
                break;
        }
    }
    return static_cast<size_t>(o - begin);
}

}  // namespace utf16_decoder

#endif
