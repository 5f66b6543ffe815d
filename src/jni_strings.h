// Java strings in and out: the one place that reads an argument's bytes from
// the VM and builds a result for it.
#ifndef XDGDIRECTORY_JNI_STRINGS_H
#define XDGDIRECTORY_JNI_STRINGS_H

#include <jni.h>

namespace jni_strings {

// The bytes of a Java string argument in the VM's modified UTF-8,
// NUL-terminated.  Arguments that fit are copied into a buffer on the stack
// with GetStringUTFRegion, which allocates nothing; longer ones are borrowed
// with GetStringUTFChars and given back by release() or at the end of the
// scope, whichever comes first.
class Argument {
public:
    Argument(JNIEnv* env, jstring string);
    ~Argument() { release(); }
    Argument(const Argument&) = delete;
    Argument& operator=(const Argument&) = delete;

    // Null where the argument is null, or where the VM could not lend its
    // bytes (its OutOfMemoryError is then pending).
    const char* bytes() const { return bytes_; }

    // Gives borrowed bytes back to the VM; bytes() is null afterwards.
    void release();

private:
    // Arguments of up to (kBufferSize - 1) / 3 UTF-16 units fit: each unit
    // takes at most three bytes of modified UTF-8.
    static constexpr int kBufferSize = 1024;

    JNIEnv* env_;
    jstring string_;
    const char* bytes_ = nullptr;
    bool borrowed_ = false;
    char buffer_[kBufferSize];
};

// A new Java string holding `value`, decoded as the VM's modified UTF-8 reads
// it where it is valid and as Java's UTF-8 decoder does elsewhere (see
// utf16_decoder.h), or null with the VM's exception pending where the VM (or
// the memory for a long value) fails.
jstring newString(JNIEnv* env, const char* value);

}  // namespace jni_strings

#endif
