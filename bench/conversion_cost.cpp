// Bench-only: one conversion of a value to modified UTF-8, as the library
// makes it before NewStringUTF, for callgrind to count the instructions of.
//
//   conversion_cost ascii|multilingual|invalid BYTES
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>

#include "modified_utf8.h"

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

// What the library does with a value: find how much is already valid, and
// transcode the rest when anything is not.  Kept out of line for callgrind.
extern "C" __attribute__((noinline)) size_t convert_for_vm(const char* value, char* buffer) {
    const modified_utf8::Scan scan = modified_utf8::scan(value);
    if (scan.validLength == scan.length) return scan.length;
    memcpy(buffer, value, scan.validLength);
    return scan.validLength +
           modified_utf8::transcode(value + scan.validLength, scan.length - scan.validLength,
                                    buffer + scan.validLength);
}

int main(int argc, char** argv) {
    if (argc != 3) {
        std::fprintf(stderr, "usage: conversion_cost ascii|multilingual|invalid BYTES\n");
        return 2;
    }
    const std::string value = makeValue(argv[1], std::strtoul(argv[2], nullptr, 10));
    std::string buffer(modified_utf8::kMaxGrowth * value.size() + 1, '\0');
    std::printf("%zu\n", convert_for_vm(value.c_str(), buffer.data()));
    return 0;
}
