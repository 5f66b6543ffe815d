#include "jni/jni_strings.h"

#include <stdlib.h>

#include "formats/utf16_decoder.h"

namespace jni_strings {

void Argument::borrow() {
    bytes_ = env_->GetStringUTFChars(string_, nullptr);
    borrowed_ = bytes_ != nullptr;
}

void Argument::giveBack() {
    env_->ReleaseStringUTFChars(string_, bytes_);
    borrowed_ = false;
}

namespace {

// Values of up to this many bytes are decoded on the stack, without the heap.
constexpr size_t kStackUnits = 512;

}  // namespace

jstring newDecodedString(JNIEnv* env, const char* value, const unsigned char* nonAscii) {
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

jstring keptString(JNIEnv* env, const char* value, std::atomic<void*>* made) {
    if (void* const kept = made->load(std::memory_order_acquire)) {
        return static_cast<jstring>(env->NewLocalRef(static_cast<jobject>(kept)));
    }
    const jstring built = newString(env, value);
    if (built == nullptr) return nullptr;
    // Where the VM has no room for the global reference, the next caller
    // tries again.
    const jobject global = env->NewGlobalRef(built);
    if (global == nullptr) return built;
    void* expected = nullptr;
    if (!made->compare_exchange_strong(expected, global, std::memory_order_acq_rel, std::memory_order_acquire)) {
        env->DeleteGlobalRef(global);  // another caller kept its own first
    }
    return built;
}

void deleteKept(void* made, void* env) {
    static_cast<JNIEnv*>(env)->DeleteGlobalRef(static_cast<jobject>(made));
}

}  // namespace jni_strings
