// The pieces of GNOME's map files and of XDG_DATA_DIRS the library reads
// itself (formats/convert_syntax.h): which folders a search path gives,
// which paths GSettings takes, and which lines and keys of a map file map a
// GConf key.
#include <gtest/gtest.h>

#include <initializer_list>
#include <string>
#include <vector>

#include "case_name.h"
#include "formats/convert_syntax.h"

namespace {

// Collects what forEachFolder hands its callback, in order. Each folder comes as a pointer and a
// length, so it is copied by that length and no NUL need follow it. The fallback is a parameter so
// that a test can stand in another list for the default data folders.
std::vector<std::string> folders(const char* value, const char* fallback = convert_syntax::kDefaultDataDirs) {
    std::vector<std::string> got;
    convert_syntax::forEachFolder(
        value, [&](const char* folder, size_t length) { got.emplace_back(folder, length); }, fallback);
    return got;
}

TEST(ConvertSyntax, FoldersOfASearchPathAreTheAbsoluteOnesInOrder) {
    using List = std::vector<std::string>;
    EXPECT_EQ(folders(nullptr), (List{"/usr/local/share/", "/usr/share/"}));
    EXPECT_EQ(folders(""), (List{"/usr/local/share/", "/usr/share/"}));
    EXPECT_EQ(folders(nullptr, "/etc/xdg"), (List{"/etc/xdg"}));
    // The value splits into "/a", "", "relative", "/b" and ""; only the two that start with a
    // slash are expected.
    EXPECT_EQ(folders("/a::relative:/b:"), (List{"/a", "/b"}));
    // A value that is set but holds only empty entries gives no folder at all; the fallback is for
    // a null or empty value.
    EXPECT_EQ(folders(":"), List{});
    // The longest entry taken, and one byte more passed over.
    const std::string longest = "/" + std::string(convert_syntax::kMaxDataDirLength - 1, 'x');
    // The second entry is kMaxDataDirLength + 1 bytes long and must be dropped whole, not cut to
    // fit; "/c" after it shows that the walk goes on.
    EXPECT_EQ(folders((longest + ":" + longest + "x:/c").c_str()), (List{longest, "/c"}));
    // Past kMaxDataDirs used folders, none; the entries passed over do not count.
    std::string many = "relative:";
    // These entries fill the limit exactly, so "/late" is the first one beyond it. Had "relative"
    // taken a place, the last folder would be one number lower than the check below expects.
    for (size_t i = 0; i < convert_syntax::kMaxDataDirs; ++i) many += "/d" + std::to_string(i) + ":";
    many += "/late";
    const List got = folders(many.c_str());
    ASSERT_EQ(got.size(), convert_syntax::kMaxDataDirs);
    EXPECT_EQ(got.front(), "/d0");
    EXPECT_EQ(got.back(), "/d" + std::to_string(convert_syntax::kMaxDataDirs - 1));
}

TEST(ConvertSyntax, EverySearchPathEntryAsGlibSplitsIt) {
    std::vector<std::string> got;
    convert_syntax::forEachEntry("::a:", [&](const char* entry, size_t length) { got.emplace_back(entry, length); });
    // Three colons make four entries, empty ones included, where forEachFolder would drop them. An
    // empty string, below, gives no entry rather than a single empty one.
    EXPECT_EQ(got, (std::vector<std::string>{"", "", "a", ""}));
    got.clear();
    convert_syntax::forEachEntry("", [&](const char* entry, size_t length) { got.emplace_back(entry, length); });
    EXPECT_TRUE(got.empty());
}

TEST(ConvertSyntax, ASettingsPathStartsAndEndsWithASlashAndHasNoEmptyPart) {
    for (const char* good : {"/", "/a/", "/org/gnome/desktop/"}) EXPECT_TRUE(convert_syntax::isValidSettingsPath(good)) << good;
    // "//" starts and ends with a slash and still fails, for the empty part between them; "/"
    // alone passes.
    for (const char* bad : {"", "a/", "/a", "//", "/a//b/", "a"}) EXPECT_FALSE(convert_syntax::isValidSettingsPath(bad)) << bad;
}

TEST(ConvertSyntax, AGroupSplitsIntoSchemaAndPathAtItsFirstColon) {
    convert_syntax::Group group = convert_syntax::splitGroup("org.a.b");
    EXPECT_EQ(group.schemaLength, 7u);
    EXPECT_EQ(group.path, nullptr);
    group = convert_syntax::splitGroup("org.a.b:/p/q/");
    EXPECT_EQ(group.schemaLength, 7u);
    // Only a length marks the schema's end, but the path is compared as a C string, so it must run
    // to the group's own NUL.
    EXPECT_STREQ(group.path, "/p/q/");
}

// One row of the table. Its description becomes the test's name through caseName, which turns
// everything but letters and digits into '_', so descriptions must still differ after that:
// GoogleTest rejects duplicate names.
struct MappingCase {
    const char* what;
    const char* line;
    bool maps;
    const char* key;       // where it maps
    const char* gconfKey;
};

class MappingLine : public ::testing::TestWithParam<MappingCase> {};

TEST_P(MappingLine, IsReadAsGKeyFileWouldSplitIt) {
    const MappingCase& c = GetParam();
    convert_syntax::Mapping mapping = {};
    // The line is followed by more text, as in a comment, which must not be read.
    const std::string text = std::string(c.line) + "\n/next";
    // The length given is the line's alone, so reading on into "/next" would show up as a wrong
    // result.
    ASSERT_EQ(convert_syntax::parseMappingLine(text.data(), strlen(c.line), &mapping), c.maps);
    // Rows that map nothing hold null for both keys, which must not reach the string comparisons
    // below.
    if (!c.maps) return;
    EXPECT_EQ(std::string(mapping.key, mapping.keyLength), c.key);
    EXPECT_EQ(std::string(mapping.gconfKey, mapping.gconfKeyLength), c.gconfKey);
}

const MappingCase kMappingLines[] = {
    {"plain", "icon-theme = /desktop/gnome/interface/icon_theme", true, "icon-theme",
     "/desktop/gnome/interface/icon_theme"},
    {"no blanks", "a=/b", true, "a", "/b"},
    {"blanks and tabs around", " \ta \t= \t/b \t", true, "a", "/b"},
    {"the root alone", "a = /", true, "a", "/"},
    {"no GConf key", "a =", false, nullptr, nullptr},
    {"no GConf key, blanks after", "a =  ", false, nullptr, nullptr},
    {"a relative GConf key", "a = b", false, nullptr, nullptr},
    {"two words after", "a = /b /c", false, nullptr, nullptr},
    {"no key", " = /b", false, nullptr, nullptr},
    {"no equals", "a /b", false, nullptr, nullptr},
    {"two words before", "a b = /c", false, nullptr, nullptr},
    {"empty", "", false, nullptr, nullptr},
};
INSTANTIATE_TEST_SUITE_P(Cases, MappingLine, ::testing::ValuesIn(kMappingLines), caseName<MappingCase>);

// Gives each mapping as "key=gconfKey" without blanks, so the line "a = /b" is expected back as
// "a=/b".
std::vector<std::string> disabledMappings(const char* comment) {
    std::vector<std::string> got;
    convert_syntax::forEachDisabledThemeMapping(comment, [&](const convert_syntax::Mapping& m) {
        got.push_back(std::string(m.key, m.keyLength) + "=" + std::string(m.gconfKey, m.gconfKeyLength));
    });
    return got;
}

TEST(ConvertSyntax, DisabledThemeMappingsAreTheLinesRightAfterTheRemark) {
    using List = std::vector<std::string>;
    const std::string remark = convert_syntax::kDisabledThemeRemark;
    // Blanks around the remark do not matter, and the last mapping counts without a newline after
    // it.
    EXPECT_EQ(disabledMappings((" " + remark + " \na = /b\nc=/d").c_str()), (List{"a=/b", "c=/d"}));
    // A line that maps nothing ends the run; a later remark starts another.
    EXPECT_EQ(disabledMappings((remark + "\na = /b\nprose\nc = /d\n" + remark + "\ne = /f\n").c_str()),
              (List{"a=/b", "e=/f"}));
    // No remark, or the remark within other words: nothing.
    EXPECT_EQ(disabledMappings("a = /b\n"), List{});
    EXPECT_EQ(disabledMappings(("Note: " + remark + "\na = /b").c_str()), List{});
    EXPECT_EQ(disabledMappings(""), List{});
    // A null comment is taken like an empty one.
    EXPECT_EQ(disabledMappings(nullptr), List{});
}

// Gives each key as "group/key". The text goes in with its size, and both parts come back with
// lengths, so nothing here relies on a NUL.
std::vector<std::string> remarkedKeys(const std::string& text) {
    std::vector<std::string> got;
    convert_syntax::forEachRemarkedKey(text.data(), text.size(),
                                       [&](const char* group, size_t groupLength, const char* key, size_t keyLength) {
                                           got.push_back(std::string(group, groupLength) + "/" +
                                                         std::string(key, keyLength));
                                       });
    return got;
}

TEST(ConvertSyntax, RemarkedKeysAreThoseRightBelowTheRemarksComment) {
    using List = std::vector<std::string>;
    const std::string remark = convert_syntax::kDisabledThemeRemark;
    // "open" stands above the remark. "icon-theme" is itself commented out, and neither it nor the
    // blank line parts the remark from "gtk-theme". That key uses the remark up, so "after" is not
    // told; "other" follows a different comment, and the group line cuts "reset" off from its
    // remark. "last" counts with no blank after its '#' and no final newline.
    const std::string file = "# before any group\n"
                             "plain = /p\n"
                             "[org.a]\n"
                             "open = /o\n"
                             "# " + remark + "\n"
                             "#  icon-theme = /i\n"
                             "\n"
                             "  gtk-theme   = /g\n"
                             "after = /x\n"
                             "# another comment\n"
                             "other = /y\n"
                             "# " + remark + "\n"
                             "[org.b:/path/]\n"
                             "reset = /r\n"
                             "#" + remark + "\n"
                             "last=/l";
    // The double slash is the end of the group "org.b:/path/" followed by the separator
    // remarkedKeys adds.
    EXPECT_EQ(remarkedKeys(file), (List{"org.a/gtk-theme", "org.b:/path//last"}));
    // Above any group, a remarked key belongs to none, and is not told.
    EXPECT_EQ(remarkedKeys("# " + remark + "\nkey = /k\n"), List{});
    // A group's line with no ']' names a group of no length.
    EXPECT_EQ(remarkedKeys("[broken\n# " + remark + "\nk = /k\n"), List{"/k"});
    EXPECT_EQ(remarkedKeys(""), List{});
}

}  // namespace
