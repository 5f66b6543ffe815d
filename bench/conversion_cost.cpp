// Bench-only: one conversion of a value, as the library makes it before
// NewStringUTF (ASCII) or NewString (anything else), for callgrind to count
// the instructions of.
//
//   conversion_cost ascii|multilingual|invalid BYTES
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>

#include <vector>

#include "formats/byte_scan.h"
#include "formats/utf16_decoder.h"

namespace {

std::string makeValue(const std::string& kind, size_t size) {
    // Multilingual: ASCII, two-, three- and four-byte characters in turn.
    const std::string unit = kind == "ascii"          ? "icons/"
                             : kind == "multilingual" ? "a\xC3\xBC\xE4\xB8\x96\xF0\x9F\x98\x80"
                                                      : "caf\xE9";
    std::string value;
    while (value.size() + unit.size() <= size) value += unit;
    value.append(size - value.size(), 'x');
    return value;
}

}  // namespace

// What the library does with a value: find whether it is all ASCII, and
// decode it to UTF-16 when it is not.  Kept out of line for callgrind.
extern "C" __attribute__((noinline)) size_t convert_for_vm(const char* value, uint16_t* buffer) {
    const unsigned char* const first = byte_scan::firstNulOrNonAscii(value);
    if (*first == 0) return static_cast<size_t>(reinterpret_cast<const char*>(first) - value);
    const size_t length = static_cast<size_t>(reinterpret_cast<const char*>(first) - value) +
                          strlen(reinterpret_cast<const char*>(first));
    return utf16_decoder::decode(value, length, buffer);
}

int main(int argc, char** argv) {
    if (argc != 3) {
        std::fprintf(stderr, "usage: conversion_cost ascii|multilingual|invalid BYTES\n");
        return 2;
    }
    const std::string value = makeValue(argv[1], std::strtoul(argv[2], nullptr, 10));
    std::vector<uint16_t> buffer(value.size() + 1);
    std::printf("%zu\n", convert_for_vm(value.c_str(), buffer.data()));
    return 0;
}
