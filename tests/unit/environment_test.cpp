// getEnvironmentVariable through a JNIEnv that records every call.
#include <gtest/gtest.h>
#include <stdlib.h>

#include <optional>
#include <string>
#include <vector>

#include "jni/XdgDirectory.h"
#include "bridge_checks.h"
#include "fake_jni_env.h"
#include "case_name.h"
#include "utf16.h"

namespace {

jstring lookUp(FakeJniEnv& fake, const std::string& name) {
    return Java_org_velmarro_nolk_icons_impl_XdgDirectory_getEnvironmentVariable(
        fake.env(), nullptr, fake.string(name));
}

struct Case {
    const char* what;
    const char* value;                   // nullptr: unset
    const char* asked;                   // the name asked for, when not the one set
    std::optional<std::u16string> units; // nullopt: the result is null
};

const std::vector<Case> kCases = {
    {"unset", nullptr, nullptr, std::nullopt},
    {"empty", "", nullptr, std::nullopt},
    {"one space", " ", nullptr, u" "},
    {"equals signs in the value", "a=b=c", nullptr, u"a=b=c"},
    {"other case of the name", "x", "xdg_unit_case", std::nullopt},
    {"name holding an equals sign", "B=C", "XDG_UNIT_CASE=B", std::nullopt},
    {"BMP text", "\xC3\xA9t\xC3\xA9 \xE4\xB8\x96", nullptr, u"\u00E9t\u00E9 \u4E16"},
    {"supplementary character", "a\xF0\x9F\x98\x80" "b", nullptr, u"a\xD83D\xDE00" "b"},
    {"Latin-1 byte", "caf\xE9", nullptr, u"caf\uFFFD"},
    {"truncated sequence", "ab\xE2\x82", nullptr, u"ab\uFFFD"},
    {"C0 80 and surrogate forms as the VM reads them", "a\xC0\x80\xED\xA0\xBD\xED\xB8\x80", nullptr,
     std::u16string(u"a") + char16_t(0) + u"\xD83D\xDE00"},
};

// Names the case in test output, instead of dumping its bytes.
[[maybe_unused]] void PrintTo(const Case& c, std::ostream* out) { *out << c.what; }

class Environment : public ::testing::TestWithParam<Case> {};

TEST_P(Environment, AnswersAndGivesBackTheName) {
    const Case& c = GetParam();
    const char* const name = "XDG_UNIT_CASE";
    if (c.value == nullptr) {
        unsetenv(name);
    } else {
        setenv(name, c.value, 1);
    }
    FakeJniEnv fake;
    const jstring result = lookUp(fake, c.asked != nullptr ? c.asked : name);
    expectCleanCall(fake);
    EXPECT_EQ(fake.regions, 1);
    expectResult(fake, result, c.units);
    unsetenv(name);
}

INSTANTIATE_TEST_SUITE_P(Table, Environment, ::testing::ValuesIn(kCases),
                         caseName<Case>);

// An ASCII value goes to NewStringUTF as getenv gave it; any other is decoded
// once, to UTF-16, for NewString.
TEST(EnvironmentValue, AsciiValueIsHandedOverWithoutACopy) {
    setenv("XDG_UNIT_PLAIN", "/home/user/.local/share", 1);
    const char* const inEnvironment = getenv("XDG_UNIT_PLAIN");
    FakeJniEnv fake;
    ASSERT_NE(lookUp(fake, "XDG_UNIT_PLAIN"), nullptr);
    ASSERT_EQ(fake.builtUtfPointers.size(), 1u);
    EXPECT_EQ(fake.builtUtfPointers[0], inEnvironment);
    EXPECT_TRUE(fake.builtUtf16.empty());
    unsetenv("XDG_UNIT_PLAIN");
}

TEST(EnvironmentValue, NonAsciiValueIsBuiltFromCodeUnits) {
    setenv("XDG_UNIT_BMP", "/home/j\xC3\xBCrgen", 1);
    FakeJniEnv fake;
    ASSERT_NE(lookUp(fake, "XDG_UNIT_BMP"), nullptr);
    EXPECT_TRUE(fake.builtUtf.empty());
    ASSERT_EQ(fake.builtUtf16.size(), 1u);
    EXPECT_EQ(fake.builtUtf16[0], u"/home/j\u00FCrgen");
    unsetenv("XDG_UNIT_BMP");
}

// Past the stack buffer the decoded copy lives on the heap (a sanitizer build
// sees it freed) and still comes out whole.
TEST(EnvironmentValue, LongInvalidValueIsDecodedWhole) {
    const std::string value = "x" + std::string(5000, '\xE9') + "\xF0\x9F\x98\x80";
    setenv("XDG_UNIT_LONG", value.c_str(), 1);
    FakeJniEnv fake;
    const jstring result = lookUp(fake, "XDG_UNIT_LONG");
    expectCleanCall(fake);
    ASSERT_NE(result, nullptr);
    const std::u16string expected = u"x" + std::u16string(5000, u'\uFFFD') + u"\xD83D\xDE00";
    EXPECT_EQ(FakeJniEnv::unitsOf(result), expected);
    unsetenv("XDG_UNIT_LONG");
}

TEST(EnvironmentValue, ChangeBetweenTwoCallsShowsInTheSecond) {
    FakeJniEnv fake;
    setenv("XDG_UNIT_CHANGE", "before", 1);
    const jstring first = lookUp(fake, "XDG_UNIT_CHANGE");
    setenv("XDG_UNIT_CHANGE", "after", 1);
    const jstring second = lookUp(fake, "XDG_UNIT_CHANGE");
    ASSERT_NE(first, nullptr);
    ASSERT_NE(second, nullptr);
    EXPECT_EQ(FakeJniEnv::unitsOf(first), u"before");
    EXPECT_EQ(FakeJniEnv::unitsOf(second), u"after");
    unsetenv("XDG_UNIT_CHANGE");
}

// Short names are copied with GetStringUTFRegion, which writes no NUL: a
// shorter name after a longer one must not pick up the longer one's tail.
TEST(EnvironmentName, ShortNamesAreCopiedAndEndWhereTheyEnd) {
    setenv("XDG_UNIT_A", "short", 1);
    setenv("XDG_UNIT_A_LONGER_NAME", "long", 1);
    FakeJniEnv fake;
    const jstring longer = lookUp(fake, "XDG_UNIT_A_LONGER_NAME");
    const jstring shorter = lookUp(fake, "XDG_UNIT_A");
    ASSERT_NE(longer, nullptr);
    ASSERT_NE(shorter, nullptr);
    EXPECT_EQ(FakeJniEnv::unitsOf(longer), u"long");
    EXPECT_EQ(FakeJniEnv::unitsOf(shorter), u"short");
    EXPECT_EQ(fake.regions, 2);
    EXPECT_EQ(fake.borrowed, 0);
    expectCleanCall(fake);
    unsetenv("XDG_UNIT_A");
    unsetenv("XDG_UNIT_A_LONGER_NAME");
}

// The VM's own encoding of the name reaches getenv: a character beyond U+FFFF
// as two three-byte surrogate forms, U+0000 as C0 80, a Latin-1 letter in two
// bytes (none of them is one byte, as an ASCII name's units are).
TEST(EnvironmentName, NameIsLookedUpAsTheVmEncodesIt) {
    for (const std::string encoded : {"XDG_UNIT_\xED\xA0\xBD\xED\xB8\x80_\xC0\x80", "XDG_UNIT_\xC3\xA9", "XDG_UNIT_\x7F"}) {
        setenv(encoded.c_str(), "found", 1);
        FakeJniEnv fake;
        const jstring result = lookUp(fake, encoded);
        ASSERT_NE(result, nullptr) << encoded;
        EXPECT_EQ(FakeJniEnv::unitsOf(result), u"found");
        unsetenv(encoded.c_str());
    }
}

// Names longer than the stack buffer are borrowed, and given back before the
// result is built.
TEST(EnvironmentName, LongNameIsBorrowedAndGivenBack) {
    for (const size_t length : {341u, 342u, 5000u}) {
        const std::string name = "XDG_UNIT_" + std::string(length - 9, 'N');
        setenv(name.c_str(), "long name", 1);
        FakeJniEnv fake;
        const jstring result = lookUp(fake, name);
        expectCleanCall(fake);
        EXPECT_EQ(fake.borrowed, length > 341 ? 1 : 0) << length;
        expectResult(fake, result, u"long name");
        unsetenv(name.c_str());
    }
}

TEST(EnvironmentFailure, NullNameTouchesNothing) {
    FakeJniEnv fake;
    EXPECT_EQ(Java_org_velmarro_nolk_icons_impl_XdgDirectory_getEnvironmentVariable(fake.env(), nullptr,
                                                                                   nullptr),
              nullptr);
    EXPECT_EQ(fake.borrowed + fake.regions, 0);
    EXPECT_EQ(fake.built(), 0u);
}

TEST(EnvironmentFailure, NoBytesFromTheVmMeansNullAndNoRelease) {
    const std::string name = "XDG_UNIT_OOM" + std::string(400, 'M');
    setenv(name.c_str(), "value", 1);
    FakeJniEnv fake;
    fake.failGetStringUtfChars = true;
    EXPECT_EQ(lookUp(fake, name), nullptr);
    EXPECT_EQ(fake.givenBack, 0);
    EXPECT_EQ(fake.badReleases, 0);
    EXPECT_EQ(fake.built(), 0u);
    unsetenv(name.c_str());
}

TEST(EnvironmentFailure, NullFromTheVmIsPassedOn) {
    for (const char* value : {"plain", "needs \xF0\x9F\x98\x80 decoding"}) {
        setenv("XDG_UNIT_NOSTRING", value, 1);
        FakeJniEnv fake;
        fake.failNewString = true;
        EXPECT_EQ(lookUp(fake, "XDG_UNIT_NOSTRING"), nullptr) << value;
        expectCleanCall(fake);
        EXPECT_EQ(fake.built(), 1u) << value;
    }
    unsetenv("XDG_UNIT_NOSTRING");
}

}  // namespace
