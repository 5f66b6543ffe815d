// libFuzzer target for the decoding of values to UTF-16.  On every input:
//  - the decoder agrees with a reference decoder written another way: from
//    code point arithmetic, where the decoder works from byte ranges;
//  - it writes no more units than the input has bytes;
//  - for valid UTF-8, it gives the same units as GLib's g_utf8_to_utf16;
//  - the ASCII pass stops at the first byte that is NUL or not ASCII, and the
//    scan for '=' finds one exactly where the string holds one.
#include <glib.h>

#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>
#include <vector>

#include "formats/byte_scan.h"
#include "formats/utf16_decoder.h"

namespace {

[[noreturn]] void fail(const char* what) {
    std::fprintf(stderr, "decoding fault: %s\n", what);
    std::abort();
}

bool continuation(unsigned char b) { return b >= 0x80 && b <= 0xBF; }

// The sequence length a lead byte announces, 0 where it announces none.
int announced(unsigned char b) {
    if (b >= 0xC0 && b <= 0xDF) return 2;
    if (b >= 0xE0 && b <= 0xEF) return 3;
    if (b >= 0xF0 && b <= 0xF7) return 4;
    return 0;
}

// The code points a sequence of each length may hold (surrogates included in
// three bytes, as the VM's modified UTF-8 has them).
bool inRange(int length, uint32_t codePoint) {
    switch (length) {
        case 2: return codePoint >= 0x80 && codePoint <= 0x7FF;
        case 3: return codePoint >= 0x800 && codePoint <= 0xFFFF;
        case 4: return codePoint >= 0x10000 && codePoint <= 0x10FFFF;
        default: return false;
    }
}

// The code point of `length` bytes at `p`, the missing ones taken as `fill`.
uint32_t codePointOf(const unsigned char* p, int given, int length, unsigned char fill) {
    static const unsigned char leadMask[] = {0, 0, 0x1F, 0x0F, 0x07};
    uint32_t codePoint = p[0] & leadMask[length];
    for (int i = 1; i < length; ++i) codePoint = (codePoint << 6) | ((i < given ? p[i] : fill) & 0x3Fu);
    return codePoint;
}

// Whether the first `given` bytes at `p` can be completed to a well-formed
// sequence: the code points of all completions form one interval, from all
// 80 to all BF, and so do those a length allows.
bool extendable(const unsigned char* p, int given, int length) {
    const uint32_t low = codePointOf(p, given, length, 0x80);
    const uint32_t high = codePointOf(p, given, length, 0xBF);
    for (const auto& [from, to] : {std::pair<uint32_t, uint32_t>{0x80, 0x7FF}, {0x800, 0xFFFF}, {0x10000, 0x10FFFF}}) {
        if (inRange(length, from) && low <= to && high >= from) return true;
    }
    return false;
}

std::u16string reference(const std::string& in) {
    const auto* p = reinterpret_cast<const unsigned char*>(in.data());
    const size_t n = in.size();
    std::u16string out;
    size_t i = 0;
    while (i < n) {
        if (p[i] < 0x80) {
            out += static_cast<char16_t>(p[i++]);
            continue;
        }
        if (p[i] == 0xC0 && i + 1 < n && p[i + 1] == 0x80) {
            out += u'\0';
            i += 2;
            continue;
        }
        const int length = announced(p[i]);
        int following = 0;
        while (following < length - 1 && i + 1 + following < n && continuation(p[i + 1 + following])) ++following;
        if (length > 0 && following == length - 1) {
            const uint32_t codePoint = codePointOf(p + i, length, length, 0);
            if (inRange(length, codePoint)) {
                if (codePoint >= 0x10000) {
                    out += static_cast<char16_t>(0xD800 + ((codePoint - 0x10000) >> 10));
                    out += static_cast<char16_t>(0xDC00 + ((codePoint - 0x10000) & 0x3FF));
                } else {
                    out += static_cast<char16_t>(codePoint);
                }
                i += static_cast<size_t>(length);
                continue;
            }
        }
        // The maximal subpart: the longest start that some sequence completes.
        int subpart = 1;
        for (int given = std::min(following + 1, length - 1); given >= 2; --given) {
            if (extendable(p + i, given, length)) {
                subpart = given;
                break;
            }
        }
        out += u'\uFFFD';
        i += static_cast<size_t>(subpart);
    }
    return out;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    // The library sees C strings: the input up to its first NUL.
    const char* const bytes = reinterpret_cast<const char*>(data);
    const std::string in(bytes, strnlen(bytes, size));

    const auto* stop = byte_scan::firstNulOrNonAscii(in.c_str());
    size_t expectedStop = 0;
    while (expectedStop < in.size() && static_cast<unsigned char>(in[expectedStop]) < 0x80) ++expectedStop;
    if (reinterpret_cast<const char*>(stop) != in.c_str() + expectedStop) fail("ASCII pass stopped elsewhere");
    if (byte_scan::holds(in.c_str(), '=') != (in.find('=') != std::string::npos)) fail("'=' scan disagrees with find");

    std::vector<uint16_t> units(in.size() + 1, 0x7777);
    const size_t count = utf16_decoder::decode(in.c_str(), in.size(), units.data());
    if (count > in.size() || units[in.size()] != 0x7777) fail("wrote more units than bytes");
    const std::u16string decoded(units.begin(), units.begin() + static_cast<std::ptrdiff_t>(count));
    if (decoded != reference(in)) fail("differs from the reference decoder");

    if (g_utf8_validate(in.data(), static_cast<gssize>(in.size()), nullptr)) {
        glong length = 0;
        gunichar2* expected = g_utf8_to_utf16(in.data(), static_cast<glong>(in.size()), nullptr, &length, nullptr);
        if (expected == nullptr) fail("GLib refused valid UTF-8");
        const bool same = decoded.size() == static_cast<size_t>(length) &&
                          std::memcmp(decoded.data(), expected, sizeof(gunichar2) * decoded.size()) == 0;
        g_free(expected);
        if (!same) fail("UTF-16 differs from GLib's");
    }
    return 0;
}
