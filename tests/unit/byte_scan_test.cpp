// The block-at-a-time scans of strings: at every alignment, across the blocks
// (or words) they read, and never past the NUL however the bytes after it look.
#include "formats/byte_scan.h"

#include <gtest/gtest.h>

#include <cstring>
#include <initializer_list>

namespace {

// Calls check(string, at, stop) for a string of `filler` bytes at each offset
// into an aligned buffer, with `stop` placed `at` bytes into it and, just
// before the string, the byte `before`.
template <typename Check>
void forEachPlacement(char filler, std::initializer_list<char> stops, char before, Check check) {
    alignas(16) char text[80];
    for (size_t offset = 0; offset < 16; ++offset) {
        for (size_t at = 0; at < 40; ++at) {
            for (const char stop : stops) {
                std::memset(text, filler, sizeof text);
                text[sizeof text - 1] = '\0';
                text[offset + at] = stop;
                if (offset > 0) text[offset - 1] = before;
                check(text + offset, at, stop);
            }
        }
    }
}

TEST(FirstNulOrNonAscii, FindsTheFirstSuchByteAtEveryAlignment) {
    for (const char filler : {'a', '\x7F', '\x01'}) {
        forEachPlacement(filler, {'\0', '\x80', '\xFF'}, '\xFF', [](const char* s, size_t at, char stop) {
            EXPECT_EQ(reinterpret_cast<const char*>(byte_scan::firstNulOrNonAscii(s)), s + at)
                << "stop " << int(stop) << " at " << at << " in a string at " << (reinterpret_cast<uintptr_t>(s) & 15);
        });
    }
}

TEST(Holds, FindsTheByteBeforeTheNulAtEveryAlignment) {
    // '=' with its high bit set, and its neighbours, are not '='.
    for (const char filler : {'a', '\xBD', '<', '>', '\x80'}) {
        forEachPlacement(filler, {'=', '\0'}, '=', [](const char* s, size_t at, char stop) {
            EXPECT_EQ(byte_scan::holds(s, '='), stop == '=')
                << "stop " << int(stop) << " at " << at << " in a string at " << (reinterpret_cast<uintptr_t>(s) & 15);
        });
    }
}

TEST(Length, IsStrlensAtEveryAlignment) {
    // Bytes with the high bit set, and a NUL just before the string, count
    // as they do for strlen.
    for (const char filler : {'a', '\x80', '\xFF'}) {
        forEachPlacement(filler, {'\0'}, '\0', [](const char* s, size_t at, char) {
            EXPECT_EQ(byte_scan::length(s), at) << "in a string at " << (reinterpret_cast<uintptr_t>(s) & 15);
        });
    }
}

TEST(Scans, StopAtTheNulWhateverFollowsIt) {
    alignas(16) char text[48];
    for (size_t at = 0; at < 32; ++at) {
        std::memset(text, 'a', sizeof text);
        text[at] = '\0';
        for (size_t after = at + 1; after < sizeof text; ++after) text[after] = after % 2 ? '=' : '\x80';
        EXPECT_EQ(reinterpret_cast<const char*>(byte_scan::firstNulOrNonAscii(text)), text + at) << at;
        EXPECT_FALSE(byte_scan::holds(text, '=')) << at;
        EXPECT_EQ(byte_scan::length(text), at);
    }
}

}  // namespace
