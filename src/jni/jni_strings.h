// Java strings in and out: the one place that reads an argument's bytes from
// the VM and builds a result for it.
//
// The common cases (a short argument, an ASCII result) are defined here, inline,
// so that a lookup makes no calls of its own beyond the VM's and libc's.
#ifndef XDGDIRECTORY_JNI_STRINGS_H
#define XDGDIRECTORY_JNI_STRINGS_H

#include <jni.h>
#include <stddef.h>
#include <stdint.h>
#include <string.h>

#include <atomic>

#include "formats/byte_scan.h"

namespace jni_strings {

// The bytes of a Java string argument in the VM's modified UTF-8,
// NUL-terminated.  Arguments that fit are copied into a buffer on the stack
// with GetStringUTFRegion, which allocates nothing; longer ones are borrowed
// with GetStringUTFChars and given back by release() or at the end of the
// scope, whichever comes first.
class Argument {
public:
    Argument(JNIEnv* env, jstring string) : env_(env), string_(string) {
        if (string == nullptr) return;
        const jsize units = env->GetStringLength(string);
        if (units > kMaxCopiedUnits) {
            borrow();
            return;
        }
        terminateCopy(static_cast<size_t>(units));
        env->GetStringUTFRegion(string, 0, units, buffer_);
        bytes_ = buffer_;
    }
    ~Argument() { release(); }
    Argument(const Argument&) = delete;
    Argument& operator=(const Argument&) = delete;

    // Null where the argument is null, or where the VM could not lend its
    // bytes (its OutOfMemoryError is then pending).
    const char* bytes() const { return bytes_; }

    // Gives borrowed bytes back to the VM; bytes() is null afterwards.
    void release() {
        if (borrowed_) giveBack();
        bytes_ = nullptr;
    }

private:
    // Each UTF-16 unit takes one to three bytes of modified UTF-8.
    static constexpr int kMaxCopiedUnits = 341;
    static constexpr size_t kBlock = 16;
    // The longest copy and its NUL: 1024 bytes, whole blocks.
    static constexpr size_t kBufferSize = 3 * kMaxCopiedUnits + 1;
    static_assert(kBufferSize % kBlock == 0);

    // GetStringUTFRegion need not write a NUL, and modified UTF-8 has no NUL
    // byte of its own: zeroed first, as far as a copy of `units` units can
    // reach (3 * units bytes) and its NUL, the bytes after the copy end it.
    // Zeroed in whole aligned blocks, which the compiler writes as single
    // stores.
    void terminateCopy(size_t units) {
        for (size_t at = 0; at <= 3 * units; at += kBlock) memset(buffer_ + at, 0, kBlock);
    }
    void borrow();
    void giveBack();

    JNIEnv* env_;
    jstring string_;
    const char* bytes_ = nullptr;
    bool borrowed_ = false;
    alignas(kBlock) char buffer_[kBufferSize];
};

// Out of line: a value that is not all ASCII, decoded to UTF-16 in one pass
// and built with NewString.  `nonAscii` is its first byte of 80 or above.
jstring newDecodedString(JNIEnv* env, const char* value, const unsigned char* nonAscii);

// A new Java string holding `value`, decoded as the VM's modified UTF-8 reads
// it where it is valid and as Java's UTF-8 decoder does elsewhere (see
// utf16_decoder.h), or null with the VM's exception pending where the VM (or
// the memory for a long value) fails.
inline jstring newString(JNIEnv* env, const char* value) {
    // Most values are ASCII, which NewStringUTF builds fastest; one pass finds
    // both their end and that they are.
    const unsigned char* const first = byte_scan::firstNulOrNonAscii(value);
    if (*first == 0) return env->NewStringUTF(value);
    return newDecodedString(env, value, first);
}

// The Java string holding `value` for an answer the library keeps: a new
// local reference to the string a caller made of it before, kept as a
// global reference in `made`; else a new string (as newString()), whose
// global reference is kept there for the callers after, where no other
// caller kept one first.  So callers of one kept answer get one string
// object.  Null with the VM's exception pending where the VM fails.
jstring keptString(JNIEnv* env, const char* value, std::atomic<void*>* made);

// Deletes a global reference keptString() kept (`made`), with the
// environment `env` (a JNIEnv*).
void deleteKept(void* made, void* env);

}  // namespace jni_strings

#endif
