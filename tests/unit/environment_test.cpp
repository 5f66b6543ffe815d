// getEnvironmentVariable through a JNIEnv that records every call.
#include <gtest/gtest.h>
#include <stdlib.h>

#include <optional>
#include <string>
#include <vector>

#include "XdgDirectory.h"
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
    EXPECT_EQ(fake.borrowed, 1);
    expectResult(fake, result, c.units);
    unsetenv(name);
}

INSTANTIATE_TEST_SUITE_P(Table, Environment, ::testing::ValuesIn(kCases),
                         caseName<Case>);

// A value that is valid modified UTF-8 goes to the VM as getenv gave it.
TEST(EnvironmentValue, ValidValueIsHandedOverWithoutACopy) {
    setenv("XDG_UNIT_PLAIN", "/home/user/.local/share", 1);
    const char* const inEnvironment = getenv("XDG_UNIT_PLAIN");
    FakeJniEnv fake;
    ASSERT_NE(lookUp(fake, "XDG_UNIT_PLAIN"), nullptr);
    ASSERT_EQ(fake.built.size(), 1u);
    EXPECT_EQ(fake.built[0], inEnvironment);
    unsetenv("XDG_UNIT_PLAIN");
}

// Past the stack buffer the transcoded copy lives on the heap (a sanitizer
// build sees it freed) and still comes out whole.
TEST(EnvironmentValue, LongInvalidValueIsTranscodedWhole) {
    const std::string value = "x" + std::string(5000, '\xE9') + "\xF0\x9F\x98\x80";
    setenv("XDG_UNIT_LONG", value.c_str(), 1);
    FakeJniEnv fake;
    const jstring result = lookUp(fake, "XDG_UNIT_LONG");
    expectCleanCall(fake);
    ASSERT_NE(result, nullptr);
    const std::u16string expected = u"x" + std::u16string(5000, u'\uFFFD') + u"\xD83D\xDE00";
    EXPECT_EQ(utf16::fromModifiedUtf8(FakeJniEnv::bytesOf(result)), expected);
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
    EXPECT_EQ(FakeJniEnv::bytesOf(first), "before");
    EXPECT_EQ(FakeJniEnv::bytesOf(second), "after");
    unsetenv("XDG_UNIT_CHANGE");
}

TEST(EnvironmentFailure, NullNameTouchesNothing) {
    FakeJniEnv fake;
    EXPECT_EQ(Java_org_velmarro_nolk_icons_impl_XdgDirectory_getEnvironmentVariable(fake.env(), nullptr,
                                                                                   nullptr),
              nullptr);
    EXPECT_EQ(fake.borrowed, 0);
    EXPECT_TRUE(fake.built.empty());
}

TEST(EnvironmentFailure, NoBytesFromTheVmMeansNullAndNoRelease) {
    setenv("XDG_UNIT_OOM", "value", 1);
    FakeJniEnv fake;
    fake.failGetStringUtfChars = true;
    EXPECT_EQ(lookUp(fake, "XDG_UNIT_OOM"), nullptr);
    EXPECT_EQ(fake.givenBack, 0);
    EXPECT_EQ(fake.badReleases, 0);
    EXPECT_TRUE(fake.built.empty());
    unsetenv("XDG_UNIT_OOM");
}

TEST(EnvironmentFailure, NullFromNewStringUtfIsPassedOn) {
    for (const char* value : {"plain", "needs \xF0\x9F\x98\x80 transcoding"}) {
        setenv("XDG_UNIT_NOSTRING", value, 1);
        FakeJniEnv fake;
        fake.failNewStringUtf = true;
        EXPECT_EQ(lookUp(fake, "XDG_UNIT_NOSTRING"), nullptr) << value;
        expectCleanCall(fake);
        EXPECT_EQ(fake.built.size(), 1u) << value;
    }
    unsetenv("XDG_UNIT_NOSTRING");
}

}  // namespace
