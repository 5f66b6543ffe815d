// A JNIEnv that records every call the library makes.  Only the string
// functions the library may use are filled in: any other JNI call goes through
// a null pointer and crashes the test, so the library cannot make one unseen.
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
        functions_.GetStringLength = &getStringLength;
        functions_.GetStringUTFRegion = &getStringUtfRegion;
        functions_.GetStringUTFChars = &getStringUtfChars;
        functions_.ReleaseStringUTFChars = &releaseStringUtfChars;
        functions_.NewStringUTF = &newStringUtf;
        functions_.NewString = &newString;
        functions_.NewGlobalRef = &newGlobalRef;
        functions_.DeleteGlobalRef = &deleteGlobalRef;
        functions_.NewLocalRef = &newLocalRef;
        env_.functions = &functions_;
        all().push_back(this);
    }
    ~FakeJniEnv() { all().pop_back(); }
    FakeJniEnv(const FakeJniEnv&) = delete;
    FakeJniEnv& operator=(const FakeJniEnv&) = delete;

    JNIEnv* env() { return &env_; }

    // A Java string whose modified UTF-8 bytes are `bytes` (which must be valid).
    jstring string(const std::string& bytes) {
        const auto units = utf16::fromModifiedUtf8(bytes);
        if (!units) std::abort();
        return string(*units);
    }
    jstring string(const std::u16string& units) {
        strings_.push_back(JavaString{units});
        return reinterpret_cast<jstring>(&strings_.back());
    }

    // The code units of a string that the library built.
    static const std::u16string& unitsOf(jstring s) { return reinterpret_cast<JavaString*>(s)->units; }

    // Failure injection: GetStringUTFChars yields no bytes (the VM's
    // out-of-memory case), NewStringUTF and NewString yield null.
    bool failGetStringUtfChars = false;
    bool failNewString = false;

    int regions = 0;        // GetStringUTFRegion calls
    int borrowed = 0;       // GetStringUTFChars calls that yielded bytes
    int givenBack = 0;      // ReleaseStringUTFChars calls that matched a borrow
    int badReleases = 0;    // releases of a pointer not borrowed, or of the wrong string
    int badRegions = 0;     // regions asked for outside their string
    std::vector<std::string> builtUtf;          // every byte string handed to NewStringUTF
    std::vector<const char*> builtUtfPointers;  // and where it was
    std::vector<std::string> invalidBuilt;      // those that were not valid modified UTF-8
    std::vector<std::u16string> builtUtf16;     // every unit string handed to NewString
    int callsWhileBorrowed = 0;                 // strings built while bytes were out

    int localRefs = 0;                          // NewLocalRef calls, each of a live global reference

    // Global references outlive the environment that made them, as the VM's
    // do: each holds its string in a registry of the fake's own.  A
    // reference deleted twice, or not made here, is counted; a local
    // reference asked of a deleted one ends the test, as the VM would.
    static inline size_t globalsMade = 0;
    static inline size_t globalsDeleted = 0;
    static inline size_t badGlobalDeletes = 0;
    static size_t liveGlobals() { return globalsMade - globalsDeleted; }

    int outstanding() const { return borrowed - givenBack; }
    size_t built() const { return builtUtf.size() + builtUtf16.size(); }
    // The strings handed back: built, or a new local reference to a kept one.
    size_t handedBack() const { return built() + static_cast<size_t>(localRefs); }

    // Nonzero while one of the fake's own functions runs, so that a test
    // counting the library's allocations can leave the fake's out.
    static inline thread_local int insideFake = 0;

private:
    struct JavaString {
        std::u16string units;
    };
    struct Loan {
        jstring string;
        char* bytes;
    };
    struct Global {
        JavaString string;  // first: a global reference is a jstring too
        bool deleted;
    };
    static std::deque<Global>& globals() {
        static std::deque<Global> all;
        return all;
    }
    static Global* globalOf(jobject object) {
        for (Global& global : globals()) {
            if (reinterpret_cast<jobject>(&global) == object) return &global;
        }
        return nullptr;
    }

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

    static jsize JNICALL getStringLength(JNIEnv* env, jstring s) {
        const Inside inside;
        of(env);
        if (s == nullptr) std::abort();  // the VM would crash here
        return static_cast<jsize>(unitsOf(s).size());
    }

    // Writes the region's bytes and no NUL, which GetStringUTFRegion need not
    // write: the library must end the bytes itself.
    static void JNICALL getStringUtfRegion(JNIEnv* env, jstring s, jsize start, jsize length, char* buffer) {
        const Inside inside;
        FakeJniEnv& fake = of(env);
        if (s == nullptr) std::abort();
        const std::u16string& units = unitsOf(s);
        ++fake.regions;
        if (start < 0 || length < 0 || static_cast<size_t>(start) + static_cast<size_t>(length) > units.size()) {
            ++fake.badRegions;
            return;
        }
        const std::string bytes = utf16::toModifiedUtf8(units.substr(static_cast<size_t>(start), static_cast<size_t>(length)));
        std::memcpy(buffer, bytes.data(), bytes.size());
    }

    static const char* JNICALL getStringUtfChars(JNIEnv* env, jstring s, jboolean* isCopy) {
        const Inside inside;
        FakeJniEnv& fake = of(env);
        if (s == nullptr) std::abort();
        if (fake.failGetStringUtfChars) return nullptr;
        const std::string bytes = utf16::toModifiedUtf8(unitsOf(s));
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
        fake.builtUtf.emplace_back(bytes);
        fake.builtUtfPointers.push_back(bytes);
        if (!fake.loans_.empty()) ++fake.callsWhileBorrowed;
        const auto units = utf16::fromModifiedUtf8(bytes);
        if (!units) fake.invalidBuilt.emplace_back(bytes);
        if (fake.failNewString || !units) return nullptr;
        return fake.string(*units);
    }

    static jstring JNICALL newString(JNIEnv* env, const jchar* units, jsize length) {
        const Inside inside;
        FakeJniEnv& fake = of(env);
        if (units == nullptr || length < 0) std::abort();
        std::u16string copy(reinterpret_cast<const char16_t*>(units), static_cast<size_t>(length));
        fake.builtUtf16.push_back(copy);
        if (!fake.loans_.empty()) ++fake.callsWhileBorrowed;
        if (fake.failNewString) return nullptr;
        return fake.string(copy);
    }

    static jobject JNICALL newGlobalRef(JNIEnv* env, jobject object) {
        const Inside inside;
        of(env);
        if (object == nullptr) return nullptr;
        globals().push_back(Global{JavaString{unitsOf(static_cast<jstring>(object))}, false});
        ++globalsMade;
        return reinterpret_cast<jobject>(&globals().back());
    }

    static void JNICALL deleteGlobalRef(JNIEnv* env, jobject object) {
        const Inside inside;
        of(env);
        Global* const global = globalOf(object);
        if (global == nullptr || global->deleted) {
            ++badGlobalDeletes;
            return;
        }
        global->deleted = true;
        ++globalsDeleted;
    }

    static jobject JNICALL newLocalRef(JNIEnv* env, jobject object) {
        const Inside inside;
        FakeJniEnv& fake = of(env);
        Global* const global = globalOf(object);
        if (global == nullptr || global->deleted) std::abort();  // the library kept a reference it had given up
        ++fake.localRefs;
        return reinterpret_cast<jobject>(fake.string(global->string.units));
    }

    JNINativeInterface_ functions_;
    JNIEnv env_;
    std::deque<JavaString> strings_;  // stable addresses: each one is a jstring
    std::vector<Loan> loans_;
};

#endif
