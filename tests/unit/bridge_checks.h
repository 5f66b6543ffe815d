// Checks that hold after every call into the library, whatever its result.
#ifndef XDGDIRECTORY_TESTS_BRIDGE_CHECKS_H
#define XDGDIRECTORY_TESTS_BRIDGE_CHECKS_H

#include <gtest/gtest.h>

#include <optional>
#include <string>

#include "fake_jni_env.h"

// Every borrowed string was given back exactly once, before the result was
// built; every region asked for lay within its string; and every byte string
// handed to NewStringUTF was valid modified UTF-8.
inline void expectCleanCall(const FakeJniEnv& fake) {
    EXPECT_EQ(fake.outstanding(), 0) << "borrowed bytes not given back";
    EXPECT_EQ(fake.badReleases, 0) << "released bytes that were not borrowed";
    EXPECT_EQ(fake.badRegions, 0) << "asked for a region outside the string";
    EXPECT_EQ(fake.callsWhileBorrowed, 0) << "built the result while still borrowing";
    EXPECT_TRUE(fake.invalidBuilt.empty()) << "handed invalid modified UTF-8 to NewStringUTF";
    EXPECT_EQ(FakeJniEnv::badGlobalDeletes, 0u) << "deleted a global reference twice, or one it never made";
}

// The call returned null and built nothing, or handed back exactly one
// string that holds `units`: built, or a local reference to one it kept.
inline void expectResult(const FakeJniEnv& fake, jstring result, const std::optional<std::u16string>& units) {
    if (!units) {
        EXPECT_EQ(result, nullptr);
        EXPECT_EQ(fake.handedBack(), 0u) << "built a string for a null result";
    } else {
        ASSERT_NE(result, nullptr);
        ASSERT_EQ(fake.handedBack(), 1u);
        EXPECT_EQ(FakeJniEnv::unitsOf(result), *units);
    }
}

#endif
