// The reading of an XSETTINGS manager's property: both byte orders, every
// type of setting, and every way a property can lie about its own length.
// Each property is read from a heap block of exactly its size, so that the
// sanitizer build sees any read past its end.
#include "formats/xsettings_format.h"

#include <gtest/gtest.h>

#include "xsettings_property.h"

#include <cstdint>
#include <cstring>
#include <string>
#include <vector>

namespace {

// A property in either byte order, built with the tests' one builder
// (xsettings_property.h, which the JVM tests' manager publishes from too).
class Property {
public:
    Property(bool bigEndian, uint32_t count) { xsettings_property_begin(&p_, bigEndian ? 1 : 0, count); }
    ~Property() { xsettings_property_free(&p_); }
    Property(const Property&) = delete;
    Property& operator=(const Property&) = delete;
    Property& string(const std::string& name, const std::string& value) {
        xsettings_property_string(&p_, name.c_str(), value.data(), value.size());
        return *this;
    }
    Property& integer(const std::string& name) {
        xsettings_property_integer(&p_, name.c_str(), 1200);
        return *this;
    }
    Property& colour(const std::string& name) {
        xsettings_property_colour(&p_, name.c_str());
        return *this;
    }
    std::vector<unsigned char> bytes() const { return {p_.bytes, p_.bytes + p_.length}; }

private:
    xsettings_property p_;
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
        const auto bytes = p.bytes();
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

// The properties the JVM tests' manager publishes: the good ones read; one
// whose string is not UTF-8 read too, its string one that isUtf8() refuses
// (so the source counts it as not published); every other one refused whole.
TEST(XsettingsFormat, TheManagersKindsAreReadOrRefusedWhole) {
    for (const char* kind : xsettings_property_kinds) {
        xsettings_property p;
        ASSERT_TRUE(xsettings_property_kind(&p, kind)) << kind;
        const std::vector<unsigned char> bytes(p.bytes, p.bytes + p.length);
        xsettings_property_free(&p);
        const Read r = read(bytes);
        const bool good = std::string(kind).find("-endian") != std::string::npos;
        const bool notUtf8 = std::string(kind) == "not-utf8";
        const bool everyRow = std::string(kind) == "every-row";
        EXPECT_EQ(r.accepted, good || notUtf8 || everyRow) << kind;
        if (everyRow) EXPECT_EQ(r.values[2], "published Gtk/CursorThemeName");
        if (good) EXPECT_EQ(r.values[0], XSETTINGS_PROPERTY_GOOD_ICONS) << kind;
        if (notUtf8) EXPECT_FALSE(xsettings_format::isUtf8(r.values[0].data(), r.values[0].size()));
    }
}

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
