// Checks that hold after every call into the library, whatever its result.
#ifndef XDGDIRECTORY_TESTS_BRIDGE_CHECKS_H
#define XDGDIRECTORY_TESTS_BRIDGE_CHECKS_H

#include <gtest/gtest.h>

#include "fake_jni_env.h"

// Every borrowed string was given back exactly once, before the result was
// built, and every byte string handed to the VM was valid modified UTF-8.
inline void expectCleanCall(const FakeJniEnv& fake) {
    EXPECT_EQ(fake.outstanding(), 0) << "borrowed bytes not given back";
    EXPECT_EQ(fake.badReleases, 0) << "released bytes that were not borrowed";
    EXPECT_EQ(fake.callsWhileBorrowed, 0) << "built the result while still borrowing";
    EXPECT_TRUE(fake.invalidBuilt.empty()) << "handed invalid modified UTF-8 to NewStringUTF";
}

#endif
