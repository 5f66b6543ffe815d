#include "jni_strings.h"

#include <stdint.h>
#include <stdlib.h>
#include <string.h>

#include "utf16_decoder.h"

namespace jni_strings {

Argument::Argument(JNIEnv* env, jstring string) : env_(env), string_(string) {
    if (string == nullptr) return;
    const jsize units = env->GetStringLength(string);
    if (units <= (kBufferSize - 1) / 3) {
        // GetStringUTFRegion need not write a NUL, and modified UTF-8 has no
        // NUL byte of its own: the first zero after the copy ends it.
        memset(buffer_, 0, 3 * static_cast<size_t>(units) + 1);
        env->GetStringUTFRegion(string, 0, units, buffer_);
        bytes_ = buffer_;
        return;
    }
    bytes_ = env->GetStringUTFChars(string, nullptr);
    borrowed_ = bytes_ != nullptr;
}

void Argument::release() {
    if (borrowed_) env_->ReleaseStringUTFChars(string_, bytes_);
    borrowed_ = false;
    bytes_ = nullptr;
}

namespace {

// Values of up to this many bytes are decoded on the stack, without the heap.
constexpr size_t kStackUnits = 512;

// A value that is not all ASCII, decoded to UTF-16 in one pass and built with
// NewString.  `nonAscii` is its first byte of 80 or above.  Out of line, so
// that the common ASCII case sets up no buffer.
[[gnu::noinline]] jstring newDecodedString(JNIEnv* env, const char* value, const unsigned char* nonAscii) {
    const char* const rest = reinterpret_cast<const char*>(nonAscii);
    const size_t length = static_cast<size_t>(rest - value) + strlen(rest);
    // A Java string holds at most INT32_MAX units, and the output has at most
    // one unit a byte; a value longer than that cannot be built.
    if (length > INT32_MAX) return nullptr;
    uint16_t stackUnits[kStackUnits];
    uint16_t* const units =
        length <= kStackUnits ? stackUnits : static_cast<uint16_t*>(malloc(length * sizeof(uint16_t)));
    if (units == nullptr) return nullptr;
    const size_t count = utf16_decoder::decode(value, length, units);
    static_assert(sizeof(jchar) == sizeof(uint16_t));
    // decode() wrote the `count` units NewString reads; GCC cannot see that
    // at -O3, and filling the buffer first would cost every call.
#pragma GCC diagnostic push
#pragma GCC diagnostic ignored "-Wmaybe-uninitialized"
    const jstring result = env->NewString(reinterpret_cast<const jchar*>(units), static_cast<jsize>(count));
#pragma GCC diagnostic pop
    if (units != stackUnits) free(units);
    return result;
}

}  // namespace

jstring newString(JNIEnv* env, const char* value) {
    // Most values are ASCII, which NewStringUTF builds fastest; one pass finds
    // both their end and that they are.
    const unsigned char* const first = utf16_decoder::firstNulOrNonAscii(value);
    if (*first == 0) return env->NewStringUTF(value);
    return newDecodedString(env, value, first);
}

}  // namespace jni_strings
