// The heap allocations the library makes itself, counted by replacing malloc
// and friends in this test program: none for a short name, none for an ASCII
// value of any length, none for a short value that must be decoded, one for a
// long one.
#include <gtest/gtest.h>
#include <stdlib.h>

#include <string>

#include "jni/XdgDirectory.h"
#include "fake_jni_env.h"

extern "C" void* __libc_malloc(size_t);
extern "C" void* __libc_calloc(size_t, size_t);
extern "C" void* __libc_realloc(void*, size_t);
extern "C" void __libc_free(void*);

namespace {
thread_local bool counting = false;
thread_local int allocations = 0;
thread_local int releases = 0;

bool counted() { return counting && FakeJniEnv::insideFake == 0; }
}  // namespace

extern "C" void* malloc(size_t size) {
    if (counted()) ++allocations;
    return __libc_malloc(size);
}
extern "C" void* calloc(size_t count, size_t size) {
    if (counted()) ++allocations;
    return __libc_calloc(count, size);
}
extern "C" void* realloc(void* p, size_t size) {
    if (counted()) ++allocations;
    return __libc_realloc(p, size);
}
extern "C" void free(void* p) {
    if (counted() && p != nullptr) ++releases;
    __libc_free(p);
}

namespace {

struct Counts {
    int allocations;
    int releases;
};

Counts countLookup(const std::string& value, const std::string& asked = "XDG_ALLOC_VALUE") {
    setenv(asked.c_str(), value.c_str(), 1);
    FakeJniEnv fake;
    const jstring name = fake.string(asked);
    allocations = releases = 0;
    counting = true;
    const jstring result =
        Java_org_velmarro_nolk_icons_impl_XdgDirectory_getEnvironmentVariable(fake.env(), nullptr, name);
    counting = false;
    EXPECT_NE(result, nullptr);
    unsetenv(asked.c_str());
    return {allocations, releases};
}

TEST(Allocations, NoneForShortValuesNorForAsciiOfAnyLength) {
    for (const std::string& value : {std::string("/usr/local/share:/usr/share"),
                                     std::string("/home/j\xC3\xBCrgen/\xE5\x86\x99\xE7\x9C\x9F"),
                                     std::string(100000, 'a')}) {
        const Counts counts = countLookup(value);
        EXPECT_EQ(counts.allocations, 0) << value.substr(0, 40);
        EXPECT_EQ(counts.releases, 0) << value.substr(0, 40);
    }
}

TEST(Allocations, NoneForAShortValueThatMustBeDecoded) {
    const Counts counts = countLookup("/home/\xF0\x9F\x98\x80/caf\xE9");
    EXPECT_EQ(counts.allocations, 0);
    EXPECT_EQ(counts.releases, 0);
}

// A long name is borrowed from the VM, which allocates (the fake's own
// allocations are not counted), but the library does not.
TEST(Allocations, NoneOfItsOwnForALongName) {
    const Counts counts = countLookup("value", "XDG_ALLOC_" + std::string(1000, 'N'));
    EXPECT_EQ(counts.allocations, 0);
    EXPECT_EQ(counts.releases, 0);
}

TEST(Allocations, OneFreedBufferForALongValueThatMustBeDecoded) {
    const Counts counts = countLookup(std::string(2000, 'x') + "\xF0\x9F\x98\x80");
    EXPECT_EQ(counts.allocations, 1);
    EXPECT_EQ(counts.releases, 1);
}

}  // namespace
