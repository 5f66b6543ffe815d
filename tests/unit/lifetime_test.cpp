// Lookups through a JNIEnv that records every call, across the library's
// loads and unloads (JNI_OnLoad, JNI_OnUnload), in a process of its own
// with the tests' schemas and map and no bus (CTest sets the environment),
// so that GSettings answers from dconf's files alone: what an unload and a
// source's change give back (the sanitize preset's leak checker sees what
// is not), and that an unload ends the renewer however soon it comes.
#include <gtest/gtest.h>

#include <dlfcn.h>
#include <stdio.h>
#include <stdlib.h>
#include <unistd.h>

#include <string>

#include "jni/XdgDirectory.h"
#include "bridge_checks.h"
#include "fake_jni_env.h"

namespace {

jstring lookUp(FakeJniEnv& fake, const std::string& key) {
    return Java_org_velmarro_nolk_icons_impl_XdgDirectory_getGconfValue(fake.env(), nullptr, fake.string(key));
}

// A VM whose unload thread has no environment: the kept strings stay, as
// the fake ones may.
jint noEnvironment(JavaVM*, void** env, jint) {
    *env = nullptr;
    return JNI_EDETACHED;
}

void writeFile(const std::string& path, const char* text) {
    FILE* const out = fopen(path.c_str(), "w");
    ASSERT_NE(out, nullptr) << path;
    fputs(text, out);
    fclose(out);
}

// Whether GIO is there for this build's architecture: without it no key of
// the tests' schemas has an answer.
bool gioHere() {
    void* const gio = dlopen("libgio-2.0.so.0", RTLD_LAZY | RTLD_LOCAL);
    if (gio == nullptr) return false;
    dlclose(gio);
    return true;
}

// An unload that comes as soon as the first lookup has started the renewer
// (before the renewer's thread first runs, now and then) ends it and joins
// it: the unload returns, round after round.
TEST(Lifetime, AnUnloadRightAfterTheFirstLookupEndsTheRenewer) {
    JNIInvokeInterface_ functions = {};
    functions.GetEnv = noEnvironment;
    JavaVM vm = {&functions};
    for (int round = 0; round < 300; ++round) {
        JNI_OnLoad(nullptr, nullptr);
        FakeJniEnv fake;
        lookUp(fake, "/apps/xdgtest/text");
        expectCleanCall(fake);
        JNI_OnUnload(&vm, nullptr);
    }
}

// DCONF_PROFILE naming one profile, then another: each lookup answers, and
// the profile read before is given back when the next is read, the last one
// at the unload.
TEST(Lifetime, AnotherProfileReadGivesBackTheOneBefore) {
    if (!gioHere()) GTEST_SKIP() << "no GIO for this architecture";
    char folder[] = "/tmp/xdgtest-profile.XXXXXX";
    ASSERT_NE(mkdtemp(folder), nullptr);
    const std::string first = std::string(folder) + "/first";
    const std::string second = std::string(folder) + "/second";
    writeFile(first, "user-db:user\n");
    writeFile(second, "user-db:other\n");

    JNI_OnLoad(nullptr, nullptr);
    struct Case {
        const std::string* profile;
        const char* key;  // a key not asked before: its first lookup reads the profile
        const char16_t* value;
    };
    const Case cases[] = {
        {&first, "/apps/xdgtest/text", u"fixed-default"},
        {&second, "/apps/xdgtest/changing", u"not yet set"},
        {&first, "/apps/xdgtest/empty", u""},
    };
    for (const Case& c : cases) {
        setenv("DCONF_PROFILE", c.profile->c_str(), 1);
        FakeJniEnv fake;
        const jstring result = lookUp(fake, c.key);
        expectCleanCall(fake);
        ASSERT_NE(result, nullptr) << c.key;
        EXPECT_EQ(FakeJniEnv::unitsOf(result), c.value) << c.key;
    }
    JNIInvokeInterface_ functions = {};
    functions.GetEnv = noEnvironment;
    JavaVM vm = {&functions};
    JNI_OnUnload(&vm, nullptr);

    unlink(first.c_str());
    unlink(second.c_str());
    rmdir(folder);
}

}  // namespace
