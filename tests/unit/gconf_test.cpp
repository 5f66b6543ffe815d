// gConfInit and getGconfValue through a JNIEnv that records every call, against
// a real GConf daemon in a private session seeded from tests/gconf-seed.xml.
#include <gtest/gtest.h>

#include <unistd.h>

#include <optional>
#include <string>
#include <vector>

#include "jni/XdgDirectory.h"
#include "bridge_checks.h"
#include "fake_jni_env.h"
#include "case_name.h"

namespace {

const std::string kBase = "/apps/xdgdirectory-test/";

jstring lookUp(FakeJniEnv& fake, const std::string& key) {
    return Java_org_velmarro_nolk_icons_impl_XdgDirectory_getGconfValue(fake.env(), nullptr,
                                                                         fake.string(key));
}

class Gconf : public ::testing::Test {
protected:
    // Until GConf answers a key of the seed no case asks: the session's bus
    // and daemon, started on demand, may take longer than the library's
    // first wait (seen under an emulator on two loaded cores), and a key
    // asked meanwhile would be answered as GConf-less.
    static void SetUpTestSuite() {
        Java_org_velmarro_nolk_icons_impl_XdgDirectory_gConfInit(nullptr, nullptr);
        for (int tries = 0; tries < 600; ++tries) {
            FakeJniEnv fake;
            if (lookUp(fake, kBase + "dir/inner") != nullptr) return;
            usleep(200 * 1000);
        }
        FAIL() << "GConf never answered the seed's " << kBase << "dir/inner";
    }
};

struct Case {
    const char* what;
    std::string key;
    std::optional<std::u16string> units;  // nullopt: the result is null
};

const std::vector<Case> kCases = {
    {"string", kBase + "string", u"Tango"},
    {"empty string is not null", kBase + "empty", u""},
    {"space", kBase + "space", u"  a b  "},
    {"BMP text", kBase + "bmp", u"Gr\u00FC\u00DFe \u4E16\u754C"},
    {"supplementary characters", kBase + "supplementary", u"a\xD83D\xDE00" "b\xD834\xDD1E"},
    {"int", kBase + "int", std::nullopt},
    {"bool", kBase + "bool", std::nullopt},
    {"float", kBase + "float", std::nullopt},
    {"list", kBase + "list", std::nullopt},
    {"missing key", kBase + "missing", std::nullopt},
    {"directory", kBase + "dir", std::nullopt},
    // Keys that GConf would abort the process on, or that are too long to ask.
    {"empty key", "", std::nullopt},
    {"key with a space", "bad key", std::nullopt},
    {"key without a slash", "nokey", std::nullopt},
    {"double slash", "/apps//xdgdirectory-test", std::nullopt},
    {"trailing slash", kBase, std::nullopt},
    {"key over 4096 bytes", "/" + std::string(4096, 'k'), std::nullopt},
};

// Names the case in test output, instead of dumping its bytes.
[[maybe_unused]] void PrintTo(const Case& c, std::ostream* out) { *out << c.what; }

class GconfLookup : public Gconf, public ::testing::WithParamInterface<Case> {};

TEST_P(GconfLookup, AnswersAndGivesBackTheKey) {
    const Case& c = GetParam();
    FakeJniEnv fake;
    const jstring result = lookUp(fake, c.key);
    expectCleanCall(fake);
    expectResult(fake, result, c.units);
}

INSTANTIATE_TEST_SUITE_P(Table, GconfLookup, ::testing::ValuesIn(kCases),
                         caseName<Case>);

TEST_F(Gconf, LongestAcceptedKeyIsAsked) {
    FakeJniEnv fake;
    EXPECT_EQ(lookUp(fake, "/" + std::string(4095, 'k')), nullptr);
    expectCleanCall(fake);
    EXPECT_EQ(fake.borrowed, 1);
}

TEST_F(Gconf, InitTwiceTouchesNoJni) {
    FakeJniEnv fake;
    Java_org_velmarro_nolk_icons_impl_XdgDirectory_gConfInit(fake.env(), nullptr);
    Java_org_velmarro_nolk_icons_impl_XdgDirectory_gConfInit(fake.env(), nullptr);
    EXPECT_EQ(fake.borrowed, 0);
    EXPECT_EQ(fake.built(), 0u);
}

TEST_F(Gconf, NullKeyTouchesNothing) {
    FakeJniEnv fake;
    EXPECT_EQ(Java_org_velmarro_nolk_icons_impl_XdgDirectory_getGconfValue(fake.env(), nullptr, nullptr),
              nullptr);
    EXPECT_EQ(fake.borrowed + fake.regions, 0);
    EXPECT_EQ(fake.built(), 0u);
}

// Keys longer than the stack buffer are borrowed from the VM.
TEST_F(Gconf, NoBytesFromTheVmMeansNullAndNoRelease) {
    FakeJniEnv fake;
    fake.failGetStringUtfChars = true;
    EXPECT_EQ(lookUp(fake, kBase + std::string(400, 'k')), nullptr);
    EXPECT_EQ(fake.givenBack, 0);
    EXPECT_EQ(fake.badReleases, 0);
    EXPECT_EQ(fake.built(), 0u);
}

// The value is still freed when the VM cannot build the string: the leak
// checker of the sanitize build sees it if not.
TEST_F(Gconf, NullFromTheVmIsPassedOn) {
    for (const char* key : {"string", "supplementary"}) {
        FakeJniEnv fake;
        fake.failNewString = true;
        EXPECT_EQ(lookUp(fake, kBase + key), nullptr) << key;
        expectCleanCall(fake);
        EXPECT_EQ(fake.built(), 1u) << key;
    }
}

}  // namespace
