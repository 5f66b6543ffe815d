// The conversion to modified UTF-8, as a table of byte strings and the UTF-16
// code units that the VM must end up with.
#include "modified_utf8.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "case_name.h"
#include "utf16.h"

namespace {

// One row of the table: a byte string and what its conversion must give. The bytes reach the code
// under test through c_str(), so a row can't hold a raw zero byte; U+0000 is written C0 80.
struct Case {
    const char* what;
    std::string bytes;
    std::u16string units;  // what the Java string must hold
    bool alreadyValid;     // valid modified UTF-8: must pass unchanged
};

const std::u16string kReplacement = u"\uFFFD";

// For malformed input that yields one U+FFFD per byte: the overlong E0 80 80 gives three. A
// sequence merely cut short gives a single one, as E2 82 does.
std::u16string replacements(int count) {
    std::u16string out;
    for (int i = 0; i < count; ++i) out += kReplacement;
    return out;
}

const std::vector<Case> kCases = {
    {"empty", "", u"", true},
    {"ASCII", "/usr/share/icons", u"/usr/share/icons", true},
    {"two- and three-byte forms", "Gr\xC3\xBC\xC3\x9F" "e \xE4\xB8\x96\xE7\x95\x8C", u"Gr\u00FC\u00DFe \u4E16\u754C", true},
    {"C0 80 is U+0000", "a\xC0\x80" "b", std::u16string(u"a") + char16_t(0) + u"b", true},
    {"surrogate pair in three-byte forms", "\xED\xA0\xBD\xED\xB8\x80", u"\xD83D\xDE00", true},
    {"lone surrogate form", "x\xED\xB0\x80", u"x\xDC00", true},
    {"highest BMP character", "\xEF\xBF\xBF", u"\xFFFF", true},
    {"four-byte form becomes a surrogate pair", "a\xF0\x9F\x98\x80" "b", u"a\xD83D\xDE00" "b", false},
    {"lowest supplementary character", "\xF0\x90\x80\x80", u"\xD800\xDC00", false},
    {"highest code point", "\xF4\x8F\xBF\xBF", u"\xDBFF\xDFFF", false},
    {"several supplementary characters", "\xF0\x9D\x84\x9E\xF0\x9F\x98\x80", u"\xD834\xDD1E\xD83D\xDE00", false},
    {"Latin-1 byte", "caf\xE9", u"caf" + kReplacement, false},
    {"Latin-1 byte before ASCII", "\xE9t\xE9", kReplacement + u"t" + kReplacement, false},
    {"truncated three-byte form at the end", "ab\xE2\x82", u"ab" + kReplacement, false},
    {"truncated four-byte form at the end", "\xF0\x9F\x98", kReplacement, false},
    {"truncated four-byte form before ASCII", "\xF0\x9F\x98x", kReplacement + u"x", false},
    {"truncated form before a lead byte", "\xE2\x82\xE2\x82\xAC", kReplacement + u"\u20AC", false},
    {"stray continuation bytes", "\x80\xBF", replacements(2), false},
    {"overlong two-byte form", "\xC1\xBF", replacements(2), false},
    {"C0 before anything but 80", "\xC0\xAF", replacements(2), false},
    {"overlong three-byte form", "\xE0\x80\x80", replacements(3), false},
    {"overlong four-byte form", "\xF0\x80\x80\x80", replacements(4), false},
    {"above U+10FFFF", "\xF4\x90\x80\x80", replacements(4), false},
    {"bytes that start nothing", "\xF5\xFF\xFE", replacements(3), false},
    {"invalid after a long ASCII run", "abcdefghijklmnopq\xFF", u"abcdefghijklmnopq" + kReplacement, false},
    {"C0 80 and surrogate forms kept beside a four-byte form",
     "\xF0\x9F\x98\x80\xC0\x80\xED\xA0\x80", std::u16string(u"\xD83D\xDE00") + char16_t(0) + u"\xD800", false},
};

// Names the case in test output, instead of dumping its bytes.
[[maybe_unused]] void PrintTo(const Case& c, std::ostream* out) { *out << c.what; }

class Conversion : public ::testing::TestWithParam<Case> {};

TEST_P(Conversion, YieldsTheExpectedCodeUnits) {
    const Case& c = GetParam();
    const modified_utf8::Scan scan = modified_utf8::scan(c.bytes.c_str());
    EXPECT_EQ(scan.length, c.bytes.size());
    // Holds both ways: a valid row must be scanned to its end, and a row that needs transcoding
    // must stop short of it.
    EXPECT_EQ(scan.validLength == c.bytes.size(), c.alreadyValid);

    // The whole input, not just the tail after its valid start: valid
    // sequences must come through the transcoder unchanged as well.
    std::string out(modified_utf8::kMaxGrowth * c.bytes.size() + 1, '\x7F');
    const size_t written = modified_utf8::transcode(c.bytes.c_str(), c.bytes.size(), out.data());
    ASSERT_LT(written, out.size());
    // The buffer was filled with 7F, so a zero here can only have been written by transcode(). For
    // the empty row the buffer is one byte and written is 0.
    EXPECT_EQ(out[written], '\0');
    out.resize(written);

    if (c.alreadyValid) EXPECT_EQ(out, c.bytes) << "valid modified UTF-8 must pass unchanged";
    // Decoding the output again checks its form as well as its content, and the dereference below
    // needs the ASSERT to have passed.
    const auto units = utf16::fromModifiedUtf8(out);
    ASSERT_TRUE(units.has_value()) << "output is not valid modified UTF-8";
    EXPECT_EQ(*units, c.units);
}

INSTANTIATE_TEST_SUITE_P(Table, Conversion, ::testing::ValuesIn(kCases),
                         caseName<Case>);

TEST(Scan, StopsAtTheFirstSequenceThatNeedsTranscoding) {
    EXPECT_EQ(modified_utf8::scan("abc\xC3\xA9\xF0\x9F\x98\x80z").validLength, 5u);
    EXPECT_EQ(modified_utf8::scan("01234567\xFF").validLength, 8u);
    // 7 ASCII bytes, 2 for the accented letter and 8 more make 17, the whole input; the two-byte
    // form lies across the eighth byte's end. The next line adds a truncated form, which must not
    // be counted.
    EXPECT_EQ(modified_utf8::scan("0123456\xC3\xA9" "89abcdef").validLength, 17u);
    EXPECT_EQ(modified_utf8::scan("0123456\xC3\xA9" "89abcdef\xE2\x82").validLength, 17u);
}

// Each FF becomes U+FFFD, three bytes (EF BF BD), so 1000 bytes give 3000. The returned count
// leaves out the terminator, for which the buffer has one byte more.
TEST(Transcode, WorstCaseGrowthIsThreefold) {
    const std::string bytes(1000, '\xFF');
    std::string out(modified_utf8::kMaxGrowth * bytes.size() + 1, '\0');
    EXPECT_EQ(modified_utf8::transcode(bytes.c_str(), bytes.size(), out.data()), 3000u);
}

}  // namespace
