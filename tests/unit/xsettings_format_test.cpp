// The reading of an XSETTINGS manager's property, as GTK 3 reads it: both
// byte orders, every type of setting, the names GTK knows given twice, and
// every way a property can lie about its own length.  Each property is read
// from a heap block of exactly its size, so that the sanitizer build sees any
// read past its end.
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
    // A property whose count is that of the settings added.
    explicit Property(bool bigEndian) : counted_(true) { xsettings_property_begin(&p_, bigEndian ? 1 : 0, 0); }
    ~Property() { xsettings_property_free(&p_); }
    Property(const Property&) = delete;
    Property& operator=(const Property&) = delete;
    // (Names and strings are given with their length, so that they may hold a NUL.)
    Property& string(const std::string& name, const std::string& value) {
        head(1, name);
        xsettings_property_card32(&p_, static_cast<uint32_t>(value.size()));
        xsettings_property_put(&p_, value.data(), value.size());
        xsettings_property_pad(&p_);
        return *this;
    }
    Property& integer(const std::string& name, uint32_t value = 1200) {
        head(0, name);
        xsettings_property_card32(&p_, value);
        return *this;
    }
    // A setting of a type GTK does not know: its head alone.
    Property& unknownType(const std::string& name) {
        head(7, name);
        return *this;
    }
    Property& colour(const std::string& name) {
        head(2, name);
        xsettings_property_card32(&p_, 0xFFFF0000u);
        xsettings_property_card32(&p_, 0xFFFF0000u);
        return *this;
    }
    // Gives the first setting another type, after it was added.
    void retypeFirst(unsigned char type) { p_.bytes[12] = type; }
    std::vector<unsigned char> bytes() {
        if (counted_) xsettings_property_set_card32(&p_, 8, count_);
        return {p_.bytes, p_.bytes + p_.length};
    }

private:
    void head(unsigned char type, const std::string& name) {
        ++count_;
        const unsigned char bytes[4] = {type, 0, static_cast<unsigned char>(p_.big_endian ? name.size() >> 8 : name.size()),
                                        static_cast<unsigned char>(p_.big_endian ? name.size() : name.size() >> 8)};
        xsettings_property_put(&p_, bytes, 4);
        xsettings_property_put(&p_, name.data(), name.size());
        xsettings_property_pad(&p_);
        xsettings_property_card32(&p_, 3);
    }

    xsettings_property p_;
    bool counted_ = false;
    uint32_t count_ = 0;
};

// The names GTK knows, as far as the cases need them.
constexpr const char* kNames[] = {"Net/IconThemeName", "Net/ThemeName", "Gtk/CursorThemeName", "Net/DoubleClickTime"};
constexpr size_t kCount = sizeof kNames / sizeof kNames[0];

struct Read {
    bool accepted;
    // What GTK holds for each name: "<none>" where nothing, "<colour>", an
    // integer as "<int N>", else the string.
    std::string values[kCount];
};

std::string shown(const xsettings_format::Setting& setting) {
    switch (setting.kind) {
        case xsettings_format::Kind::kUnset:
            return "<none>";
        case xsettings_format::Kind::kString:
            return std::string(setting.bytes, setting.length);
        case xsettings_format::Kind::kInteger:
            return "<int " + std::to_string(setting.integer) + ">";
        case xsettings_format::Kind::kColour:
            return "<colour>";
    }
    return "?";
}

Read read(const std::vector<unsigned char>& property, size_t length) {
    // Exactly `length` bytes of the heap, so that an over-read is seen.
    auto* const copy = new unsigned char[length == 0 ? 1 : length];
    if (length > 0) std::memcpy(copy, property.data(), length);
    xsettings_format::Setting found[kCount];
    Read result;
    result.accepted = xsettings_format::read(copy, length, kNames, kCount, found);
    for (size_t i = 0; i < kCount; ++i) {
        result.values[i] = shown(found[i]);
        if (!result.accepted) EXPECT_EQ(found[i].kind, xsettings_format::Kind::kUnset);
        if (found[i].kind == xsettings_format::Kind::kString) {
            EXPECT_GE(reinterpret_cast<const unsigned char*>(found[i].bytes), copy);
            EXPECT_LE(reinterpret_cast<const unsigned char*>(found[i].bytes) + found[i].length, copy + length);
        }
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

// What GTK 3.24 holds for a name it knows, by how the manager published it
// (gdk/x11/xsettings-client.c; the JVM tests ask GTK itself the same).
struct AsGtk {
    const char* what;
    void (*publish)(Property& p);
    bool accepted;
    const char* icons;  // what it holds for Net/IconThemeName
};

class XsettingsAsGtk : public ::testing::TestWithParam<AsGtk> {};

TEST_P(XsettingsAsGtk, HoldsWhatGtkHolds) {
    Property p(false);
    GetParam().publish(p);
    const Read r = read(p.bytes());
    EXPECT_EQ(r.accepted, GetParam().accepted);
    EXPECT_EQ(r.values[0], GetParam().icons);
}

INSTANTIATE_TEST_SUITE_P(
    Cases, XsettingsAsGtk,
    ::testing::Values(
        AsGtk{"an_integer_is_held_as_one", [](Property& p) { p.integer("Net/IconThemeName", 42); }, true, "<int 42>"},
        AsGtk{"a_negative_integer", [](Property& p) { p.integer("Net/IconThemeName", 0xFFFFFFFBu); }, true, "<int -5>"},
        AsGtk{"a_colour", [](Property& p) { p.colour("Net/IconThemeName"); }, true, "<colour>"},
        AsGtk{"a_string_ends_at_its_nul", [](Property& p) { p.string("Net/IconThemeName", std::string("Ab\0cd", 5)); },
              true, "Ab"},
        AsGtk{"a_name_ends_at_its_nul",
              [](Property& p) { p.string(std::string("Net/IconThemeName\0junk", 22), "Papirus"); }, true, "Papirus"},
        AsGtk{"a_name_gtk_knows_twice",
              [](Property& p) { p.string("Net/IconThemeName", "Papirus").integer("Net/DoubleClickTime").integer("Net/DoubleClickTime"); },
              false, "<none>"},
        AsGtk{"a_name_gtk_does_not_know_twice",
              [](Property& p) { p.string("Net/IconThemeName", "Papirus").integer("Xdg/Unknown").integer("Xdg/Unknown"); },
              true, "Papirus"},
        // Its string left unread, GTK reads the next setting from the
        // string's length: type 7 ("Papirus"'s length), a name of no bytes,
        // the serial "Papi", and no value of its unknown type.
        AsGtk{"an_unknown_type_reads_on_from_its_value",
              [](Property& p) {
                  p.string("Net/IconThemeName", "Papirus").string("Net/ThemeName", "Adwaita");
                  p.retypeFirst(3);
              },
              true, "<none>"},
        AsGtk{"an_unknown_type_holds_nothing_and_leaves_its_value_unread",
              [](Property& p) { p.unknownType("Gtk/Unknown").string("Net/IconThemeName", "Papirus"); }, true, "Papirus"},
        AsGtk{"an_unknown_type_then_the_same_name_is_no_second",
              [](Property& p) { p.unknownType("Net/IconThemeName").string("Net/IconThemeName", "Papirus"); }, true,
              "Papirus"},
        AsGtk{"a_name_then_the_same_of_an_unknown_type_is_a_second",
              [](Property& p) { p.string("Net/IconThemeName", "Papirus").unknownType("Net/IconThemeName"); }, false,
              "<none>"}),
    [](const ::testing::TestParamInfo<AsGtk>& info) { return std::string(info.param.what); });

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
                                           Hostile{"a name length past the end", 14, 0xFFFF, false},
                                           Hostile{"a string length past the end", 40, 200, false},
                                           Hostile{"a string length near 4 GiB", 40, 0xFFFFFFFDu, false}),
                         [](const ::testing::TestParamInfo<Hostile>& info) {
                             std::string name;
                             for (const char* c = info.param.what; *c; ++c) name += std::isalnum(*c) ? *c : '_';
                             return name;
                         });

// The properties the JVM tests' manager publishes, read as the kind says:
// the good ones and those GTK takes as they are (one whose string is not
// UTF-8, an integer, a colour, a string with a NUL), and every other one
// refused whole.
TEST(XsettingsFormat, TheManagersKindsAreReadOrRefusedWhole) {
    const struct {
        const char* kind;
        bool accepted;
        const char* icons;  // null: not checked
    } expected[] = {
        {"little-endian", true, XSETTINGS_PROPERTY_GOOD_ICONS}, {"big-endian", true, XSETTINGS_PROPERTY_GOOD_ICONS},
        {"truncated", false, "<none>"}, {"string-past-end", false, "<none>"}, {"name-past-end", false, "<none>"},
        // GTK reads on from where the unknown setting's value would be, and
        // finds the rest a setting of no name: accepted, holding nothing.
        {"huge-count", false, "<none>"}, {"byte-order", false, "<none>"}, {"unknown-type", true, "<none>"},
        {"not-utf8", true, "caf\xe9"}, {"duplicate", false, "<none>"}, {"empty", false, "<none>"},
        {"every-row", true, "published Net/IconThemeName"}, {"integer-icons", true, "<int 42>"},
        {"nul-in-string", true, "Ab"}, {"duplicate-known-name", false, "<none>"}, {"colour-icons", true, "<colour>"},
    };
    static_assert(sizeof expected / sizeof expected[0] == sizeof xsettings_property_kinds / sizeof(const char*));
    for (size_t k = 0; k < sizeof expected / sizeof expected[0]; ++k) {
        const char* const kind = xsettings_property_kinds[k];
        ASSERT_STREQ(kind, expected[k].kind);
        xsettings_property p;
        ASSERT_TRUE(xsettings_property_kind(&p, kind)) << kind;
        const std::vector<unsigned char> bytes(p.bytes, p.bytes + p.length);
        xsettings_property_free(&p);
        const Read r = read(bytes);
        EXPECT_EQ(r.accepted, expected[k].accepted) << kind;
        EXPECT_EQ(r.values[0], expected[k].icons) << kind;
    }
}

TEST(XsettingsFormat, ANameGtkKnowsGivenTwiceRefusesTheProperty) {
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
