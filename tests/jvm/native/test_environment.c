/* Test-only: lets a JVM test change its own process environment, which Java
 * cannot do, with raw bytes that need not be valid text, and read how much
 * memory malloc holds. */
#include <jni.h>
#include <malloc.h>
#include <signal.h>
#include <stdint.h>
#include <stdlib.h>
#include <string.h>

static char* copyBytes(JNIEnv* env, jbyteArray array) {
    const jsize length = (*env)->GetArrayLength(env, array);
    char* bytes = malloc((size_t)length + 1);
    if (bytes == NULL) return NULL;
    (*env)->GetByteArrayRegion(env, array, 0, length, (jbyte*)bytes);
    bytes[length] = '\0';
    return bytes;
}

JNIEXPORT void JNICALL Java_org_velmarro_nolk_icons_impl_TestEnvironment_set(
    JNIEnv* env, jclass cls, jbyteArray name, jbyteArray value) {
    (void)cls;
    char* nameBytes = copyBytes(env, name);
    char* valueBytes = value == NULL ? NULL : copyBytes(env, value);
    if (nameBytes != NULL) {
        if (value == NULL) {
            unsetenv(nameBytes);
        } else if (valueBytes != NULL) {
            setenv(nameBytes, valueBytes, 1);
        }
    }
    free(nameBytes);
    free(valueBytes);
}

JNIEXPORT jlong JNICALL Java_org_velmarro_nolk_icons_impl_TestEnvironment_mallocInUse(JNIEnv* env, jclass cls) {
    (void)env;
    (void)cls;
#if __GLIBC__ > 2 || (__GLIBC__ == 2 && __GLIBC_MINOR__ >= 33)
    const struct mallinfo2 info = mallinfo2();
#else
    /* Before glibc 2.33 only mallinfo, whose int fields are ample for a test. */
    const struct mallinfo info = mallinfo();
#endif
    return (jlong)info.uordblks + (jlong)info.hblkhd;
}

/* The handler SIGPIPE is set to, as a number: a library that changed the
 * process's disposition and did not put it back shows as another one. */
JNIEXPORT jlong JNICALL Java_org_velmarro_nolk_icons_impl_TestEnvironment_sigpipeHandler(JNIEnv* env, jclass cls) {
    (void)env;
    (void)cls;
    struct sigaction action;
    sigaction(SIGPIPE, NULL, &action);
    return (action.sa_flags & SA_SIGINFO) ? (jlong)(intptr_t)action.sa_sigaction : (jlong)(intptr_t)action.sa_handler;
}
