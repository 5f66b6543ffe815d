// A JNIEnv that records every call the library makes.  Only the three string
// functions are filled in: any other JNI call goes through a null pointer and
// crashes the test, so the library cannot make one unseen.
#ifndef XDGDIRECTORY_TESTS_FAKE_JNI_ENV_H
#define XDGDIRECTORY_TESTS_FAKE_JNI_ENV_H

#include <jni.h>

#include <cstdlib>
#include <cstring>
#include <deque>
#include <optional>
#include <string>
#include <vector>

#include "utf16.h"

class FakeJniEnv {
public:
    FakeJniEnv() {
        std::memset(&functions_, 0, sizeof functions_);
        functions_.GetStringUTFChars = &getStringUtfChars;
        functions_.ReleaseStringUTFChars = &releaseStringUtfChars;
        functions_.NewStringUTF = &newStringUtf;
        env_.functions = &functions_;
        all().push_back(this);
    }
    ~FakeJniEnv() { all().pop_back(); }
    FakeJniEnv(const FakeJniEnv&) = delete;
    FakeJniEnv& operator=(const FakeJniEnv&) = delete;

    JNIEnv* env() { return &env_; }

    // A Java string whose modified UTF-8 bytes are `bytes`.
    jstring string(const std::string& bytes) {
        strings_.push_back(JavaString{bytes});
        return reinterpret_cast<jstring>(&strings_.back());
    }

    // The bytes of a string that NewStringUTF built.
    static const std::string& bytesOf(jstring s) { return reinterpret_cast<JavaString*>(s)->bytes; }

    // Failure injection: GetStringUTFChars yields no bytes (the VM's
    // out-of-memory case), NewStringUTF yields null.
    bool failGetStringUtfChars = false;
    bool failNewStringUtf = false;

    int borrowed = 0;       // GetStringUTFChars calls that yielded bytes
    int givenBack = 0;      // ReleaseStringUTFChars calls that matched a borrow
    int badReleases = 0;    // releases of a pointer not borrowed, or of the wrong string
    std::vector<std::string> built;             // every byte string handed to NewStringUTF
    std::vector<std::string> invalidBuilt;      // those that were not valid modified UTF-8
    int callsWhileBorrowed = 0;                 // NewStringUTF calls made while bytes were out

    int outstanding() const { return borrowed - givenBack; }

    // Nonzero while one of the fake's own functions runs, so that a test
    // counting the library's allocations can leave the fake's out.
    static inline thread_local int insideFake = 0;

private:
    struct JavaString {
        std::string bytes;
    };
    struct Loan {
        jstring string;
        char* bytes;
    };

    static std::vector<FakeJniEnv*>& all() {
        static std::vector<FakeJniEnv*> envs;
        return envs;
    }
    static FakeJniEnv& of(JNIEnv* env) {
        for (FakeJniEnv* fake : all()) {
            if (fake->env() == env) return *fake;
        }
        std::abort();
    }

    struct Inside {
        Inside() { ++insideFake; }
        ~Inside() { --insideFake; }
    };

    static const char* JNICALL getStringUtfChars(JNIEnv* env, jstring s, jboolean* isCopy) {
        const Inside inside;
        FakeJniEnv& fake = of(env);
        if (s == nullptr) std::abort();  // the VM would crash here
        if (fake.failGetStringUtfChars) return nullptr;
        const std::string& bytes = bytesOf(s);
        // A heap copy of its own, so that a sanitizer sees any use after release.
        char* copy = static_cast<char*>(std::malloc(bytes.size() + 1));
        std::memcpy(copy, bytes.c_str(), bytes.size() + 1);
        fake.loans_.push_back(Loan{s, copy});
        ++fake.borrowed;
        if (isCopy != nullptr) *isCopy = JNI_TRUE;
        return copy;
    }

    static void JNICALL releaseStringUtfChars(JNIEnv* env, jstring s, const char* chars) {
        const Inside inside;
        FakeJniEnv& fake = of(env);
        for (auto it = fake.loans_.begin(); it != fake.loans_.end(); ++it) {
            if (it->bytes == chars && it->string == s) {
                std::free(it->bytes);
                fake.loans_.erase(it);
                ++fake.givenBack;
                return;
            }
        }
        ++fake.badReleases;
    }

    static jstring JNICALL newStringUtf(JNIEnv* env, const char* bytes) {
        const Inside inside;
        FakeJniEnv& fake = of(env);
        if (bytes == nullptr) std::abort();
        fake.built.emplace_back(bytes);
        if (!utf16::fromModifiedUtf8(bytes).has_value()) fake.invalidBuilt.emplace_back(bytes);
        if (!fake.loans_.empty()) ++fake.callsWhileBorrowed;
        if (fake.failNewStringUtf) return nullptr;
        return fake.string(bytes);
    }

    JNINativeInterface_ functions_;
    JNIEnv env_;
    std::deque<JavaString> strings_;  // stable addresses: each one is a jstring
    std::vector<Loan> loans_;
};

#endif
