// libFuzzer target for the conversion to modified UTF-8.  On every input:
//  - the scan measures the string, and calls it valid exactly when an
//    independent reading of modified UTF-8 accepts it;
//  - the output is valid modified UTF-8;
//  - valid modified UTF-8 comes back byte for byte;
//  - the whole input transcoded equals its valid start plus its tail transcoded;
//  - for valid UTF-8, the output reads as the same UTF-16 code units as GLib's
//    g_utf8_to_utf16 makes of the input.
#include <glib.h>

#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>

#include "modified_utf8.h"
#include "utf16.h"

namespace {

[[noreturn]] void fail(const char* what) {
    std::fprintf(stderr, "conversion fault: %s\n", what);
    std::abort();
}

std::string transcoded(const std::string& in) {
    std::string out(modified_utf8::kMaxGrowth * in.size() + 1, '\0');
    out.resize(modified_utf8::transcode(in.c_str(), in.size(), out.data()));
    return out;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    // The library sees C strings: the input up to its first NUL.
    const char* const bytes = reinterpret_cast<const char*>(data);
    const std::string in(bytes, strnlen(bytes, size));

    const modified_utf8::Scan scan = modified_utf8::scan(in.c_str());
    if (scan.length != in.size() || scan.validLength > scan.length) fail("scan measured wrongly");
    const bool valid = scan.validLength == scan.length;
    if (valid != utf16::fromModifiedUtf8(in).has_value()) fail("scan disagrees on validity");
    if (!utf16::fromModifiedUtf8(in.substr(0, scan.validLength)).has_value()) fail("valid start is not valid");

    const std::string out = transcoded(in);
    const auto units = utf16::fromModifiedUtf8(out);
    if (!units) fail("output is not valid modified UTF-8");
    if (valid && out != in) fail("valid modified UTF-8 was changed");
    if (in.substr(0, scan.validLength) + transcoded(in.substr(scan.validLength)) != out) {
        fail("transcoding the tail differs from transcoding the whole");
    }

    if (g_utf8_validate(in.data(), static_cast<gssize>(in.size()), nullptr)) {
        glong length = 0;
        gunichar2* expected = g_utf8_to_utf16(in.data(), static_cast<glong>(in.size()), nullptr, &length, nullptr);
        if (expected == nullptr) fail("GLib refused valid UTF-8");
        const bool same = units->size() == static_cast<size_t>(length) &&
                          std::memcmp(units->data(), expected, sizeof(gunichar2) * units->size()) == 0;
        g_free(expected);
        if (!same) fail("UTF-16 differs from GLib's");
    }
    return 0;
}
