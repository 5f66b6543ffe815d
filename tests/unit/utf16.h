// An independent reading of modified UTF-8, as the VM's NewStringUTF reads it:
// the UTF-16 code units of a byte string, or nothing where the bytes are not
// valid modified UTF-8 (and the VM would build a corrupted string).
#ifndef XDGDIRECTORY_TESTS_UTF16_H
#define XDGDIRECTORY_TESTS_UTF16_H

#include <cstdint>
#include <optional>
#include <string>

namespace utf16 {

inline std::optional<std::u16string> fromModifiedUtf8(const std::string& bytes) {
    std::u16string units;
    size_t i = 0;
    auto continuation = [&](size_t at) -> std::optional<uint32_t> {
        if (at >= bytes.size()) return std::nullopt;
        const auto b = static_cast<unsigned char>(bytes[at]);
        if ((b >> 6) != 2) return std::nullopt;
        return b & 0x3Fu;
    };
    while (i < bytes.size()) {
        const auto b = static_cast<unsigned char>(bytes[i]);
        if (b == 0) return std::nullopt;
        if (b < 0x80) {
            units.push_back(b);
            i += 1;
        } else if ((b >> 5) == 6) {
            const auto c1 = continuation(i + 1);
            if (!c1) return std::nullopt;
            const uint32_t unit = ((b & 0x1Fu) << 6) | *c1;
            if (unit != 0 && unit < 0x80) return std::nullopt;  // overlong, but for C0 80
            units.push_back(static_cast<char16_t>(unit));
            i += 2;
        } else if ((b >> 4) == 14) {
            const auto c1 = continuation(i + 1);
            const auto c2 = continuation(i + 2);
            if (!c1 || !c2) return std::nullopt;
            const uint32_t unit = ((b & 0x0Fu) << 12) | (*c1 << 6) | *c2;
            if (unit < 0x800) return std::nullopt;  // overlong
            units.push_back(static_cast<char16_t>(unit));
            i += 3;
        } else {
            return std::nullopt;  // four-byte forms and stray bytes
        }
    }
    return units;
}

// The VM's modified UTF-8 form of UTF-16 code units, as GetStringUTFChars
// gives it: U+0000 as C0 80, every other unit in its one-, two- or three-byte
// form (so a surrogate pair takes six bytes).
inline std::string toModifiedUtf8(const std::u16string& units) {
    std::string bytes;
    for (const char16_t unit : units) {
        if (unit != 0 && unit < 0x80) {
            bytes += static_cast<char>(unit);
        } else if (unit < 0x800) {
            bytes += static_cast<char>(0xC0 | (unit >> 6));
            bytes += static_cast<char>(0x80 | (unit & 0x3F));
        } else {
            bytes += static_cast<char>(0xE0 | (unit >> 12));
            bytes += static_cast<char>(0x80 | ((unit >> 6) & 0x3F));
            bytes += static_cast<char>(0x80 | (unit & 0x3F));
        }
    }
    return bytes;
}

}  // namespace utf16

#endif
