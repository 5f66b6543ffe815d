// The three native methods of org.velmarro.nolk.icons.impl.XdgDirectory.
//
// Every call stands alone: whatever it borrows or obtains is given back before
// it returns, on every path.  Nothing here throws, raises a Java exception or
// writes to the process's streams.
#include "XdgDirectory.h"

#include <gconf/gconf-client.h>
#include <glib-object.h>
#include <pthread.h>
#include <stdint.h>
#include <stdlib.h>
#include <string.h>

#include "modified_utf8.h"

namespace {

// Values up to this size are transcoded on the stack, without the heap.
constexpr size_t kStackBufferSize = 1024;

// Longer keys are refused without asking GConf, whose lookup time grows with
// the square of a key's component count.
constexpr size_t kMaxKeyLength = 4096;

// GConf's default client and engine share unlocked state, so concurrent
// lookups crash the process: every use of GConf holds this lock.  It is
// constant-initialised, so nothing runs when the library is loaded or
// unloaded.  It is the one piece of static data the library holds.
constinit pthread_mutex_t gconfLock = PTHREAD_MUTEX_INITIALIZER;

// A new Java string holding the transcoded form of `value`, or null when the
// memory for it cannot be had.  Out of line, so that the common case of a
// value that needs no transcoding sets up no buffer.
[[gnu::noinline]] jstring newTranscodedJavaString(JNIEnv* env, const char* value,
                                                  const modified_utf8::Scan& scan) {
    const size_t restLength = scan.length - scan.validLength;
    if (restLength > (SIZE_MAX - scan.validLength - 1) / modified_utf8::kMaxGrowth) return nullptr;
    const size_t capacity = scan.validLength + modified_utf8::kMaxGrowth * restLength + 1;
    char stackBuffer[kStackBufferSize];
    char* const buffer =
        capacity <= sizeof stackBuffer ? stackBuffer : static_cast<char*>(malloc(capacity));
    if (buffer == nullptr) return nullptr;
    memcpy(buffer, value, scan.validLength);
    modified_utf8::transcode(value + scan.validLength, restLength, buffer + scan.validLength);
    const jstring result = env->NewStringUTF(buffer);
    if (buffer != stackBuffer) free(buffer);
    return result;
}

// A new Java string holding `value`.  Valid modified UTF-8 goes to the VM as
// it is; anything else is transcoded first, since NewStringUTF would corrupt it.
inline jstring newJavaString(JNIEnv* env, const char* value) {
    const modified_utf8::Scan scan = modified_utf8::scan(value);
    if (scan.validLength == scan.length) return env->NewStringUTF(value);
    return newTranscodedJavaString(env, value, scan);
}

// GConf reports a bus it cannot reach with a warning on stderr, once per
// lookup, whatever error record it is given.  While the lock is held, its
// warnings and lesser messages are dropped; its criticals, which would mean a
// fault in GConf itself, still reach the host.
void discardMessage(const gchar*, GLogLevelFlags, const gchar*, gpointer) {}
constexpr GLogLevelFlags kDiscardedLevels = static_cast<GLogLevelFlags>(
    G_LOG_LEVEL_WARNING | G_LOG_LEVEL_MESSAGE | G_LOG_LEVEL_INFO | G_LOG_LEVEL_DEBUG);

bool isAcceptableKey(const char* key) {
    return strnlen(key, kMaxKeyLength + 1) <= kMaxKeyLength && gconf_valid_key(key, nullptr);
}

}  // namespace

extern "C" {

JNIEXPORT jstring JNICALL
Java_org_velmarro_nolk_icons_impl_XdgDirectory_getEnvironmentVariable(JNIEnv* env, jclass,
                                                                      jstring name) {
    if (name == nullptr) return nullptr;
    const char* const nameBytes = env->GetStringUTFChars(name, nullptr);
    if (nameBytes == nullptr) return nullptr;  // the VM's OutOfMemoryError stays pending
    const char* value = getenv(nameBytes);
    // getenv matches "NAME=" as a prefix, so a name holding '=' finds the tail
    // of another variable's value: no variable has such a name.
    if (value != nullptr && strchr(nameBytes, '=') != nullptr) value = nullptr;
    // The value points into the environment, not into the name's bytes.
    env->ReleaseStringUTFChars(name, nameBytes);
    if (value == nullptr || value[0] == '\0') return nullptr;
    return newJavaString(env, value);
}

JNIEXPORT void JNICALL
Java_org_velmarro_nolk_icons_impl_XdgDirectory_gConfInit(JNIEnv*, jclass) {
    G_GNUC_BEGIN_IGNORE_DEPRECATIONS
    g_type_init();
    G_GNUC_END_IGNORE_DEPRECATIONS
}

JNIEXPORT jstring JNICALL
Java_org_velmarro_nolk_icons_impl_XdgDirectory_getGconfValue(JNIEnv* env, jclass, jstring key) {
    if (key == nullptr) return nullptr;
    const char* const keyBytes = env->GetStringUTFChars(key, nullptr);
    if (keyBytes == nullptr) return nullptr;  // the VM's OutOfMemoryError stays pending

    gchar* value = nullptr;
    // GConf aborts the process on a malformed key, so such keys never reach it.
    if (isAcceptableKey(keyBytes)) {
        pthread_mutex_lock(&gconfLock);
        const guint quiet = g_log_set_handler("GConf", kDiscardedLevels, discardMessage, nullptr);
        GConfClient* const client = gconf_client_get_default();
        if (client != nullptr) {
            // With an error record of its own, GConf reports its failures here
            // instead of on the host's stderr; the caller learns only null.
            GError* error = nullptr;
            value = gconf_client_get_string(client, keyBytes, &error);
            if (error != nullptr) g_error_free(error);
            g_object_unref(client);
        }
        g_log_remove_handler("GConf", quiet);
        pthread_mutex_unlock(&gconfLock);
    }
    env->ReleaseStringUTFChars(key, keyBytes);

    if (value == nullptr) return nullptr;
    const jstring result = newJavaString(env, value);
    g_free(value);
    return result;
}

}  // extern "C"
