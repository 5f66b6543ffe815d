// The user's Xauthority file read as libXau reads it (formats/xauthority.h):
// the entry libXau's XauGetBestAuthByAddr would choose for a display, from
// files built here entry by entry.
#include <gtest/gtest.h>

#include <stdint.h>

#include <string>

#include "case_name.h"
#include "formats/xauthority.h"

namespace {

// The members stand in the order the file holds them, and the cases fill them by position, so
// reordering them would change what the cases mean.
struct Written {
    uint16_t family;
    std::string address, number, name, data;
};

// The file's numbers are big-endian on every machine: a length of 18 is written as 00 12. A size
// above 0xFFFF would lose its high bits here.
void card16(std::string& out, size_t value) {
    out += static_cast<char>(value >> 8 & 0xFF);
    out += static_cast<char>(value & 0xFF);
}

std::string file(std::initializer_list<Written> entries) {
    std::string out;
    for (const Written& entry : entries) {
        card16(out, entry.family);
        for (const std::string* field : {&entry.address, &entry.number, &entry.name, &entry.data}) {
            card16(out, field->size());
            out += *field;
        }
    }
    return out;
}

// The order is the preference: an entry with the first name is chosen over one with the second,
// even when it comes later in the file.
constexpr const char* kNames[] = {"XDM-AUTHORIZATION-1", "MIT-MAGIC-COOKIE-1"};
const std::string kHost = "thishost";
const uint16_t kLocal = xauthority::kFamilyLocal;
const uint16_t kWild = xauthority::kFamilyWild;

// The data of the entry chosen for this host's display 1 (local), or "-" for none.
std::string chosen(const std::string& bytes, const char* number = "1") {
    // The final 2 is the number of names in kNames and must be changed along with it.
    const xauthority::Wanted wanted = {kLocal, kHost.data(), kHost.size(), number, strlen(number), kNames, 2};
    xauthority::Entry entry;
    if (!xauthority::best(reinterpret_cast<const unsigned char*>(bytes.data()), bytes.size(), wanted, &entry)) {
        return "-";
    }
    return std::string(reinterpret_cast<const char*>(entry.data.bytes), entry.data.length);
}

struct Case {
    const char* what;
    std::string bytes;
    std::string expected;
};

class XauthorityBest : public testing::TestWithParam<Case> {};

TEST_P(XauthorityBest, choosesAsLibXauDoes) { EXPECT_EQ(chosen(GetParam().bytes), GetParam().expected); }

const std::string kCookie = "MIT-MAGIC-COOKIE-1";
const std::string kXdm = "XDM-AUTHORIZATION-1";

// The host's cookie entry is 39 bytes: 2 of family, then 10, 3, 20 and 4 for the fields with their
// lengths. Cut to 30, it ends 13 bytes into the 18-byte name. Cut to 5, it keeps one byte of the
// address, so the reader takes the other seven from the entry appended after it. It then finds
// "sh" where the number's length should be, 0x7368 or 29,544, which runs past the end, and "c2" is
// never reached.
INSTANTIATE_TEST_SUITE_P(
    Entries, XauthorityBest,
    testing::Values(
        Case{"the host's cookie", file({{kLocal, kHost, "1", kCookie, "c1"}}), "c1"},
        Case{"another display's passed over", file({{kLocal, kHost, "2", kCookie, "c2"}, {kLocal, kHost, "1", kCookie, "c1"}}),
             "c1"},
        Case{"another host's passed over", file({{kLocal, "elsewhere", "1", kCookie, "x"}}), "-"},
        Case{"another family's passed over", file({{xauthority::kFamilyInternet, kHost, "1", kCookie, "x"}}), "-"},
        Case{"a wild family matches", file({{kWild, "", "1", kCookie, "w"}}), "w"},
        Case{"an entry of no number matches any", file({{kLocal, kHost, "", kCookie, "any"}}), "any"},
        Case{"the first of a name wins", file({{kLocal, kHost, "1", kCookie, "first"}, {kLocal, kHost, "1", kCookie, "second"}}),
             "first"},
        Case{"XDM is wanted before a cookie, wherever it stands",
             file({{kLocal, kHost, "1", kCookie, "c"}, {kLocal, kHost, "1", kXdm, "x"}}), "x"},
        Case{"other names are passed over", file({{kLocal, kHost, "1", "SUN-DES-1", "s"}}), "-"},
        Case{"a name that only starts alike is another", file({{kLocal, kHost, "1", "MIT-MAGIC-COOKIE-12", "s"}}), "-"},
        Case{"an entry cut short ends the file", file({{kLocal, kHost, "1", kCookie, "c1"}}).substr(0, 30), "-"},
        Case{"an entry after one cut short is never read",
             file({{kLocal, kHost, "1", kCookie, "c1"}}).substr(0, 5) + file({{kLocal, kHost, "1", kCookie, "c2"}}), "-"},
        Case{"no bytes", "", "-"}),
    caseName<Case>);

// The family is followed by an empty address and an empty number, so the false length is the
// name's, at offset 6. Only four bytes remain after it, and the length must be checked against
// those rather than against the whole file.
TEST(XauthorityNext, aLengthPastTheEndIsNoEntry) {
    // A field claiming 65,535 bytes of a file of 12.
    const unsigned char bytes[] = {1, 0, 0, 0, 0, 0, 0xFF, 0xFF, 'a', 'b', 'c', 'd'};
    size_t at = 0;
    xauthority::Entry entry;
    EXPECT_FALSE(xauthority::next(bytes, sizeof bytes, &at, &entry));
}

}  // namespace
