// libFuzzer target for the reading of an XSETTINGS manager's property
// (src/formats/xsettings_format.h).  The input is the property, copied to a heap
// block of exactly its size so that the sanitizer sees any read past it.
// Beyond what the sanitizers see:
//  - whether the property is accepted, and what each name GTK knows holds,
//    agree with a reference reader written another way, from GTK 3's own
//    rules: 64-bit offsets, names as strings, a map of what was seen;
//  - every string lies within the property;
//  - the UTF-8 check agrees with GLib's g_utf8_validate;
//  - the same bytes read as an Xauthority file (src/formats/xauthority.h):
//    every entry's fields lie within them, the entries end where one is cut
//    short, and the entry chosen for any display is one of them;
//  - the same bytes as what an X server sends (src/formats/x11_wire.h):
//    split into packets of 32 bytes or more, each within the bytes and no
//    longer than allowed, a reply's length as its count says;
//  - and up to their first NUL as a display's name
//    (src/formats/x11_display.h): every part read lies within the name.
#include <glib.h>

#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <map>
#include <initializer_list>
#include <string>
#include <vector>

#include "formats/x11_display.h"
#include "formats/x11_wire.h"
#include "formats/xauthority.h"
#include "formats/xsettings_format.h"

namespace {

[[noreturn]] void fail(const char* what) {
    std::fprintf(stderr, "xsettings fault: %s\n", what);
    std::abort();
}

// Names GTK knows, one of them with a NUL-free prefix of another, so that a
// name cut at a NUL can meet either.
constexpr const char* kNames[] = {"Net/IconThemeName", "Net/ThemeName", "Gtk/FontName", "Net/Theme"};
constexpr size_t kCount = sizeof kNames / sizeof kNames[0];

struct Reference {
    bool accepted = false;
    std::string shown[kCount];  // "", or "s:<text>", "i:<number>", "c"
};

uint64_t card(const uint8_t* p, int bytes, bool big) {
    uint64_t v = 0;
    for (int i = 0; i < bytes; ++i) v |= uint64_t{p[big ? bytes - 1 - i : i]} << (8 * i);
    return v;
}

Reference reference(const uint8_t* data, uint64_t size) {
    Reference r;
    if (size < 12 || data[0] > 1) return r;
    const bool big = data[0] == 1;
    const uint64_t count = card(data + 8, 4, big);
    uint64_t at = 12;
    std::map<std::string, std::string> held;  // what GTK's table holds, by name; "" for a NULL value
    for (uint64_t s = 0; s < count; ++s) {
        if (at + 4 > size) return r;
        const uint8_t type = data[at];
        const uint64_t nameLength = card(data + at + 2, 2, big);
        const uint64_t nameAt = at + 4;
        at = nameAt + (nameLength + 3) / 4 * 4 + 4;  // the name, padded, and the serial
        if (at > size) return r;
        std::string value;
        if (type == 0) {
            if (at + 4 > size) return r;
            value = "i:" + std::to_string(static_cast<int32_t>(card(data + at, 4, big)));
            at += 4;
        } else if (type == 1) {
            if (at + 4 > size) return r;
            const uint64_t length = card(data + at, 4, big);
            const uint64_t valueAt = at + 4;
            at = valueAt + (length + 3) / 4 * 4;
            if (at > size) return r;
            value = std::string("s:") + std::string(reinterpret_cast<const char*>(data + valueAt), length).c_str();
        } else if (type == 2) {
            if (at + 8 > size) return r;
            at += 8;
            value = "c";
        }
        const std::string name = std::string(reinterpret_cast<const char*>(data + nameAt), nameLength).c_str();
        for (const char* known : kNames) {
            if (name != known) continue;
            const auto seen = held.find(name);
            if (seen != held.end() && !seen->second.empty()) return r;
            held[name] = value;
        }
    }
    r.accepted = true;
    for (size_t i = 0; i < kCount; ++i) {
        const auto seen = held.find(kNames[i]);
        if (seen != held.end()) r.shown[i] = seen->second;
    }
    return r;
}

std::string shown(const xsettings_format::Setting& setting) {
    switch (setting.kind) {
        case xsettings_format::Kind::kUnset:
            return "";
        case xsettings_format::Kind::kString:
            return "s:" + std::string(setting.bytes, setting.length);
        case xsettings_format::Kind::kInteger:
            return "i:" + std::to_string(setting.integer);
        case xsettings_format::Kind::kColour:
            return "c";
    }
    return "?";
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    std::vector<uint8_t> exact(data, data + size);
    exact.shrink_to_fit();
    xsettings_format::Setting found[kCount];
    const bool accepted = xsettings_format::read(exact.data(), size, kNames, kCount, found);
    const Reference expected = reference(data, size);
    if (accepted != expected.accepted) fail("accepted or refused unlike the reference");
    for (size_t i = 0; i < kCount; ++i) {
        if (shown(found[i]) != (accepted ? expected.shown[i] : "")) fail("a value unlike the reference");
        if (found[i].kind != xsettings_format::Kind::kString) continue;
        const auto* p = reinterpret_cast<const uint8_t*>(found[i].bytes);
        if (p < exact.data() || p + found[i].length > exact.data() + size) fail("a value outside the property");
        const bool valid = xsettings_format::isUtf8(found[i].bytes, found[i].length);
        if (valid != (g_utf8_validate(found[i].bytes, static_cast<gssize>(found[i].length), nullptr) == TRUE)) {
            fail("UTF-8 check unlike GLib's");
        }
    }
    // The UTF-8 check over the whole input, too.
    if (xsettings_format::isUtf8(reinterpret_cast<const char*>(data), size) !=
        (g_utf8_validate(reinterpret_cast<const char*>(data), static_cast<gssize>(size), nullptr) == TRUE)) {
        fail("UTF-8 check of the input unlike GLib's");
    }
    // As an Xauthority file.
    auto inside = [&](const xauthority::Field& field) {
        return field.bytes >= exact.data() && field.bytes + field.length <= exact.data() + size;
    };
    size_t at = 0, entries = 0;
    xauthority::Entry entry;
    while (xauthority::next(exact.data(), size, &at, &entry)) {
        if (!inside(entry.address) || !inside(entry.number) || !inside(entry.name) || !inside(entry.data)) {
            fail("an Xauthority field outside the file");
        }
        if (at > size) fail("an Xauthority entry past the file's end");
        ++entries;
    }
    const char* const names[] = {"XDM-AUTHORIZATION-1", "MIT-MAGIC-COOKIE-1"};
    const xauthority::Wanted wild = {xauthority::kFamilyWild, nullptr, 0, "", 0, names, 2};
    if (xauthority::best(exact.data(), size, wild, &entry) && (entries == 0 || !inside(entry.data))) {
        fail("an Xauthority entry chosen that the file does not hold");
    }
    // As an X server's stream, with a bound from the input's first byte.
    const uint64_t maxLength = 32 + (size > 0 ? uint64_t{data[0]} * 4 : 0);
    for (size_t offset = 0;;) {
        uint64_t length = 0;
        const x11_wire::Split split = x11_wire::nextPacket(exact.data() + offset, size - offset, maxLength, &length);
        if (split != x11_wire::Split::kPacket) break;
        if (length < 32 || length > maxLength || length > size - offset) fail("a packet outside the stream or bound");
        const unsigned char* const packet = exact.data() + offset;
        if (packet[0] == 1 && length != 32 + uint64_t{x11_wire::card32At(packet, 4)} * 4) fail("a reply's length unlike its count");
        offset += length;
    }
    // As a display's name.
    const std::string name(reinterpret_cast<const char*>(data), strnlen(reinterpret_cast<const char*>(data), size));
    x11_display::Name display;
    if (x11_display::parse(name.c_str(), &display)) {
        const char* const begin = name.c_str();
        const char* const end = begin + name.size();
        for (const x11_display::Part& part : {display.protocol, display.host}) {
            if (part.text != nullptr && (part.text < begin || part.text + part.length > end)) fail("a part outside the name");
        }
        if (display.number < 0 || display.screen < 0) fail("a negative number");
    }
    return 0;
}
