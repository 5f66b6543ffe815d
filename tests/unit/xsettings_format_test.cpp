// The reading of an XSETTINGS manager's property: both byte orders, every
// type of setting, and every way a property can lie about its own length.
// Each property is read from a heap block of exactly its size, so that the
// sanitizer build sees any read past its end.
#include "formats/xsettings_format.h"

#include <gtest/gtest.h>

#include <cstdint>
#include <cstring>
#include <string>
#include <vector>

namespace {

// Builds a property in either byte order.
class Property {
public:
    explicit Property(bool bigEndian, uint32_t count) : big_(bigEndian) {
        bytes_.push_back(bigEndian ? 1 : 0);
        bytes_.resize(4);
        card32(7);  // serial
        card32(count);
    }
    Property& string(const std::string& name, const std::string& value) {
        head(1, name);
        card32(static_cast<uint32_t>(value.size()));
        bytes_.insert(bytes_.end(), value.begin(), value.end());
        pad();
        return *this;
    }
    Property& integer(const std::string& name) {
        head(0, name);
        card32(1200);
        return *this;
    }
    Property& colour(const std::string& name) {
        head(2, name);
        for (int i = 0; i < 2; ++i) card32(0xFFFF0000u);
        return *this;
    }
    std::vector<unsigned char>& bytes() { return bytes_; }

private:
    void head(unsigned char type, const std::string& name) {
        bytes_.push_back(type);
        bytes_.push_back(0);
        const auto length = static_cast<uint16_t>(name.size());
        if (big_) {
            bytes_.push_back(static_cast<unsigned char>(length >> 8));
            bytes_.push_back(static_cast<unsigned char>(length));
        } else {
            bytes_.push_back(static_cast<unsigned char>(length));
            bytes_.push_back(static_cast<unsigned char>(length >> 8));
        }
        bytes_.insert(bytes_.end(), name.begin(), name.end());
        pad();
        card32(3);  // last-change serial
    }
    void card32(uint32_t v) {
        for (int i = 0; i < 4; ++i) {
            const int shift = big_ ? 24 - 8 * i : 8 * i;
            bytes_.push_back(static_cast<unsigned char>(v >> shift));
        }
    }
    void pad() {
        while (bytes_.size() % 4 != 0) bytes_.push_back(0);
    }
    bool big_;
    std::vector<unsigned char> bytes_;
};

constexpr const char* kNames[] = {"Net/IconThemeName", "Net/ThemeName", "Gtk/CursorThemeName"};
constexpr size_t kCount = sizeof kNames / sizeof kNames[0];

struct Read {
    bool accepted;
    std::string values[kCount];  // "<none>" where not held
};

Read read(const std::vector<unsigned char>& property, size_t length) {
    // Exactly `length` bytes of the heap, so that an over-read is seen.
    auto* const copy = new unsigned char[length == 0 ? 1 : length];
    if (length > 0) std::memcpy(copy, property.data(), length);
    xsettings_format::Text found[kCount];
    Read result;
    result.accepted = xsettings_format::read(copy, length, kNames, kCount, found);
    for (size_t i = 0; i < kCount; ++i) {
        result.values[i] = found[i].bytes == nullptr ? "<none>" : std::string(found[i].bytes, found[i].length);
        if (!result.accepted) EXPECT_EQ(found[i].bytes, nullptr);
    }
    delete[] copy;
    return result;
}

Read read(const std::vector<unsigned char>& property) { return read(property, property.size()); }

TEST(XsettingsFormat, ReadsStringsInBothByteOrdersPastSettingsOfEachType) {
    for (const bool big : {false, true}) {
        Property p(big, 5);
        p.integer("Gtk/CursorBlinkTime").string("Net/IconThemeName", "Papirus-Dark").colour("Gtk/Colour")
            .string("Net/ThemeName", "").string("Gtk/FontName", "Sans 10");
        const Read r = read(p.bytes());
        ASSERT_TRUE(r.accepted) << (big ? "big" : "little") << "-endian";
        EXPECT_EQ(r.values[0], "Papirus-Dark");
        EXPECT_EQ(r.values[1], "") << "an empty string is held";
        EXPECT_EQ(r.values[2], "<none>") << "not published";
    }
}

TEST(XsettingsFormat, ANameHeldAsAnotherTypeIsNoString) {
    Property p(false, 1);
    p.integer("Net/IconThemeName");
    const Read r = read(p.bytes());
    EXPECT_TRUE(r.accepted);
    EXPECT_EQ(r.values[0], "<none>");
}

TEST(XsettingsFormat, EveryTruncationIsRefusedWithoutReadingPastIt) {
    for (const bool big : {false, true}) {
        Property p(big, 3);
        p.string("Net/IconThemeName", "Papirus").integer("Gtk/CursorBlinkTime").colour("Gtk/Colour");
        const auto& bytes = p.bytes();
        for (size_t length = 0; length < bytes.size(); ++length) {
            EXPECT_FALSE(read(bytes, length).accepted) << length << " of " << bytes.size() << " bytes";
        }
        EXPECT_TRUE(read(bytes).accepted);
    }
}

struct Hostile {
    const char* what;
    size_t offset;     // where the lie is written
    uint32_t value;    // as a little-endian CARD32 (or a byte, where `byte`)
    bool byte;
};

class XsettingsHostile : public ::testing::TestWithParam<Hostile> {};

TEST_P(XsettingsHostile, IsRefusedWhole) {
    Property p(false, 2);
    p.string("Net/IconThemeName", "Papirus").string("Net/ThemeName", "Adwaita");
    auto bytes = p.bytes();
    const Hostile& h = GetParam();
    if (h.byte) {
        bytes[h.offset] = static_cast<unsigned char>(h.value);
    } else {
        for (int i = 0; i < 4; ++i) bytes[h.offset + i] = static_cast<unsigned char>(h.value >> (8 * i));
    }
    const Read r = read(bytes);
    EXPECT_FALSE(r.accepted);
}

// The first setting's head is at 12, its name (17 bytes, padded to 20) at 16,
// its serial at 36 and its string's length at 40.
INSTANTIATE_TEST_SUITE_P(Cases, XsettingsHostile,
                         ::testing::Values(Hostile{"a byte order of 2", 0, 2, true},
                                           Hostile{"a byte order of 0xFF", 0, 0xFF, true},
                                           Hostile{"a count past the end", 8, 3, false},
                                           Hostile{"a huge count", 8, 0xFFFFFFFFu, false},
                                           Hostile{"an unknown type", 12, 3, true},
                                           Hostile{"a name length past the end", 14, 0xFFFF, false},
                                           Hostile{"a string length past the end", 40, 200, false},
                                           Hostile{"a string length near 4 GiB", 40, 0xFFFFFFFDu, false}),
                         [](const ::testing::TestParamInfo<Hostile>& info) {
                             std::string name;
                             for (const char* c = info.param.what; *c; ++c) name += std::isalnum(*c) ? *c : '_';
                             return name;
                         });

TEST(XsettingsFormat, ANameAskedForGivenTwiceRefusesTheProperty) {
    Property p(false, 2);
    p.string("Net/IconThemeName", "one").string("Net/IconThemeName", "two");
    EXPECT_FALSE(read(p.bytes()).accepted);
    Property q(false, 2);
    q.integer("Net/IconThemeName").string("Net/IconThemeName", "two");
    EXPECT_FALSE(read(q.bytes()).accepted) << "once as an integer, once as a string";
}

TEST(XsettingsFormat, Utf8IsCheckedAsGLibChecksIt) {
    struct Case {
        const char* bytes;
        size_t length;
        bool valid;
    };
    const Case cases[] = {
        {"Papirus", 7, true},
        {"caf\xc3\xa9 \xf0\x9f\x98\x80", 10, true},
        {"", 0, true},
        {"caf\xe9", 4, false},           // Latin-1
        {"a\0b", 3, false},              // a NUL inside
        {"\xc0\x80", 2, false},          // the VM's modified NUL
        {"\xed\xa0\x80", 3, false},      // a surrogate
        {"\xe2\x82", 2, false},          // cut short
        {"\xf4\x90\x80\x80", 4, false},  // past U+10FFFF
        {"\xe0\x80\xaf", 3, false},      // overlong
    };
    for (const Case& c : cases) {
        EXPECT_EQ(xsettings_format::isUtf8(c.bytes, c.length), c.valid) << std::string(c.bytes, c.length);
    }
}

}  // namespace
