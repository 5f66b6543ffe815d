// The decoding of values to UTF-16, as a table of byte strings and the code
// units that the Java string must hold.
#include "formats/utf16_decoder.h"

#include <gtest/gtest.h>

#include <cstring>
#include <string>
#include <vector>

#include "case_name.h"

namespace {

// One row of the table: the decoder gets the bytes, and its output must equal the units exactly,
// in length as well as content. The label identifies the row when a check fails.
struct Case {
    const char* what;
    // Built from a plain literal, so it ends at the first zero byte; a row with a raw 00 inside
    // would need a constructor that takes a length.
    std::string bytes;
    std::u16string units;  // what the Java string must hold
};

// Must stay above the table: both are built at run time, in the order they are defined in this
// file, and rows of the table copy this string.
const std::u16string kReplacement = u"\uFFFD";

std::u16string replacements(int count) {
    std::u16string out;
    for (int i = 0; i < count; ++i) out += kReplacement;
    return out;
}

// A form cut short counts as one error: F0 9F 98 before x gives one U+FFFD, then x. Where the
// second byte cannot follow the lead, each byte counts alone: E0 80 80 gives three. Literals are
// split, as in "\x80" "b", because a hex escape would otherwise take the b as another digit.
// Expected strings with U+0000 are joined from pieces, since a literal would end there.
const std::vector<Case> kCases = {
    {"empty", "", u""},
    {"ASCII", "/usr/share/icons", u"/usr/share/icons"},
    {"two- and three-byte forms", "Gr\xC3\xBC\xC3\x9F" "e \xE4\xB8\x96\xE7\x95\x8C", u"Gr\u00FC\u00DFe \u4E16\u754C"},
    {"C0 80 is U+0000", "a\xC0\x80" "b", std::u16string(u"a") + char16_t(0) + u"b"},
    {"surrogate pair in three-byte forms", "\xED\xA0\xBD\xED\xB8\x80", u"\xD83D\xDE00"},
    {"lone surrogate form", "x\xED\xB0\x80", u"x\xDC00"},
    {"highest BMP character", "\xEF\xBF\xBF", u"\xFFFF"},
    {"lowest two- and three-byte forms", "\xC2\x80\xE0\xA0\x80", u"\x0080\x0800"},
    {"multi-byte forms between ASCII runs", "abcdefghij\xC3\xA9klmnopqrst\xE4\xB8\x96uvwxyz01234",
     u"abcdefghij\u00E9klmnopqrst\u4E16uvwxyz01234"},
    {"ASCII runs of whole blocks and more around multi-byte forms",
     "0123456789abcdefghijk\xC3\xBC" "0123456789abcdef0123456789abcdef\xF0\x9F\x98\x80" "0123456789abcdef",
     u"0123456789abcdefghijk\u00FC" "0123456789abcdef0123456789abcdef\xD83D\xDE00" "0123456789abcdef"},
    {"four-byte form becomes a surrogate pair", "a\xF0\x9F\x98\x80" "b", u"a\xD83D\xDE00" "b"},
    {"lowest supplementary character", "\xF0\x90\x80\x80", u"\xD800\xDC00"},
    {"highest code point", "\xF4\x8F\xBF\xBF", u"\xDBFF\xDFFF"},
    {"several supplementary characters", "\xF0\x9D\x84\x9E\xF0\x9F\x98\x80", u"\xD834\xDD1E\xD83D\xDE00"},
    {"Latin-1 byte", "caf\xE9", u"caf" + kReplacement},
    {"Latin-1 byte before ASCII", "\xE9t\xE9", kReplacement + u"t" + kReplacement},
    {"truncated three-byte form at the end", "ab\xE2\x82", u"ab" + kReplacement},
    {"truncated four-byte form at the end", "\xF0\x9F\x98", kReplacement},
    {"truncated four-byte form before ASCII", "\xF0\x9F\x98x", kReplacement + u"x"},
    {"truncated form before a lead byte", "\xE2\x82\xE2\x82\xAC", kReplacement + u"\u20AC"},
    {"stray continuation bytes", "\x80\xBF", replacements(2)},
    {"overlong two-byte form", "\xC1\xBF", replacements(2)},
    {"C0 before anything but 80", "\xC0\xAF", replacements(2)},
    {"overlong three-byte form", "\xE0\x80\x80", replacements(3)},
    {"overlong four-byte form", "\xF0\x80\x80\x80", replacements(4)},
    {"above U+10FFFF", "\xF4\x90\x80\x80", replacements(4)},
    {"bytes that start nothing", "\xF5\xFF\xFE", replacements(3)},
    {"invalid after a long ASCII run", "abcdefghijklmnopq\xFF", u"abcdefghijklmnopq" + kReplacement},
    {"C0 80 and surrogate forms kept beside a four-byte form",
     "\xF0\x9F\x98\x80\xC0\x80\xED\xA0\x80", std::u16string(u"\xD83D\xDE00") + char16_t(0) + u"\xD800"},
};

// Names the case in test output, instead of dumping its bytes.
[[maybe_unused]] void PrintTo(const Case& c, std::ostream* out) { *out << c.what; }

class Decoding : public ::testing::TestWithParam<Case> {};

TEST_P(Decoding, YieldsTheExpectedCodeUnits) {
    const Case& c = GetParam();
    // One unit more than the bound, to see that nothing is written past it.
    std::vector<uint16_t> out(c.bytes.size() + 1, 0x7777);
    const size_t written = utf16_decoder::decode(c.bytes.c_str(), c.bytes.size(), out.data());
    // Fatal, unlike the checks below, because the count then bounds an iterator range over the
    // buffer.
    ASSERT_LE(written, c.bytes.size());
    EXPECT_EQ(out[c.bytes.size()], 0x7777);
    // Copied unit by unit, since uint16_t and char16_t are distinct types; what lies past the
    // count is not compared.
    EXPECT_EQ(std::u16string(out.begin(), out.begin() + static_cast<std::ptrdiff_t>(written)), c.units);
}

INSTANTIATE_TEST_SUITE_P(Table, Decoding, ::testing::ValuesIn(kCases), caseName<Case>);

// The bound is reached at both extremes: 1000 invalid bytes give 1000 replacements, and 1000 ASCII
// bytes give 1000 units. The buffer has no spare room here, so callers can size theirs by the byte
// count.
TEST(Decode, EveryByteGivesAtMostOneUnit) {
    for (const std::string& bytes : {std::string(1000, '\xFF'), std::string(1000, 'a')}) {
        std::vector<uint16_t> out(bytes.size());
        EXPECT_EQ(utf16_decoder::decode(bytes.c_str(), bytes.size(), out.data()), 1000u);
    }
}

}  // namespace
