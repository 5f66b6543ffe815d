// Scans of NUL-terminated strings for their first byte of some kind, a block
// at a time, inline: a lookup makes one on each value it returns, and one on
// the name where the environment holds it.
//
// The loads are aligned, so each stays within the 16-byte block (or machine
// word), and so the page, that holds a byte of the string: no load can fault.
// Past the NUL they may read bytes that belong to no object; the answer never
// depends on them, but a sanitizer would report them, so the scanners alone
// are not instrumented.
#ifndef XDGDIRECTORY_BYTE_SCAN_H
#define XDGDIRECTORY_BYTE_SCAN_H

#include <stddef.h>
#include <stdint.h>
#include <string.h>

#if defined(__SSE2__)
#include <emmintrin.h>
#endif

namespace byte_scan {

#if defined(__SSE2__)
// The first byte of `s` whose bit is set in stops(block) for its block,
// sixteen bytes at a time.  A NUL must be among the stops.
template <typename Stops>
__attribute__((no_sanitize_address)) inline const unsigned char* firstStop(const char* s, Stops stops) {
    const uintptr_t address = reinterpret_cast<uintptr_t>(s);
    const __m128i* block = reinterpret_cast<const __m128i*>(address & ~uintptr_t{15});
    // Bits for the bytes of the first block that come before the string are cleared.
    unsigned mask = stops(_mm_load_si128(block)) & (0xFFFFu << (address & 15));
    while (mask == 0) mask = stops(_mm_load_si128(++block));
    return reinterpret_cast<const unsigned char*>(block) + __builtin_ctz(mask);
}

inline unsigned nulBits(__m128i bytes) {
    return static_cast<unsigned>(_mm_movemask_epi8(_mm_cmpeq_epi8(bytes, _mm_setzero_si128())));
}

// The first byte of `s` that is NUL or not ASCII (80 or above).
inline const unsigned char* firstNulOrNonAscii(const char* s) {
    return firstStop(s, [](__m128i bytes) { return nulBits(bytes) | static_cast<unsigned>(_mm_movemask_epi8(bytes)); });
}

// The length of `s`, as strlen gives it.
inline size_t length(const char* s) {
    return static_cast<size_t>(reinterpret_cast<const char*>(firstStop(s, [](__m128i bytes) { return nulBits(bytes); })) - s);
}

// Whether `s` holds the byte `wanted` (not NUL) before its NUL.
inline bool holds(const char* s, char wanted) {
    const __m128i pattern = _mm_set1_epi8(wanted);
    return *firstStop(s, [pattern](__m128i bytes) {
        return nulBits(bytes) | static_cast<unsigned>(_mm_movemask_epi8(_mm_cmpeq_epi8(bytes, pattern)));
    }) != 0;
}
#else
// The same a machine word at a time (32-bit x86 has no SSE2 to count on).
__attribute__((no_sanitize_address)) inline const unsigned char* firstNulOrNonAscii(const char* s) {
    const unsigned char* p = reinterpret_cast<const unsigned char*>(s);
    for (; reinterpret_cast<uintptr_t>(p) % sizeof(uintptr_t) != 0; ++p) {
        if (*p == 0 || *p >= 0x80) return p;
    }
    constexpr uintptr_t kOnes = ~uintptr_t{0} / 0xFF;
    constexpr uintptr_t kHigh = kOnes * 0x80;
    for (;; p += sizeof(uintptr_t)) {
        uintptr_t word;
        memcpy(&word, p, sizeof word);
        // Flags a word that holds a NUL or a byte of 80 or above (and only such).
        if (((word - kOnes) | word) & kHigh) break;
    }
    while (*p != 0 && *p < 0x80) ++p;
    return p;
}

// The length of `s`, as strlen gives it: libc's is as fast here.
inline size_t length(const char* s) { return strlen(s); }

// Here libc's strchr, which picks code of its own for the processor, is
// faster than a scan a word at a time (measured on 32-bit x86).
inline bool holds(const char* s, char wanted) { return strchr(s, wanted) != nullptr; }
#endif

}  // namespace byte_scan

#endif
