/* Bench-only: the floors of getEnvironmentVariable and of a settings lookup,
 * JNI steps with nothing checked or converted.  They corrupt values that are
 * not modified UTF-8, so they serve only to measure what the real library
 * adds. */
#include <jni.h>
#include <stdlib.h>
#include <string.h>

/* The plain steps: the name borrowed with GetStringUTFChars. */
JNIEXPORT jstring JNICALL Java_org_velmarro_nolk_icons_bench_Floor_getEnvironmentVariable(
    JNIEnv* env, jclass cls, jstring name) {
    (void)cls;
    const char* bytes = (*env)->GetStringUTFChars(env, name, NULL);
    const char* value = getenv(bytes);
    (*env)->ReleaseStringUTFChars(env, name, bytes);
    if (value == NULL || value[0] == '\0') return NULL;
    return (*env)->NewStringUTF(env, value);
}

/* The same steps with the name copied into a buffer on the stack, as the
 * library reads it: GetStringLength and GetStringUTFRegion.  HotSpot ends the
 * copy with a NUL, which this floor relies on; the library does not. */
JNIEXPORT jstring JNICALL Java_org_velmarro_nolk_icons_bench_Floor_getEnvironmentVariableCopyingName(
    JNIEnv* env, jclass cls, jstring name) {
    (void)cls;
    char bytes[1024];
    jsize units = (*env)->GetStringLength(env, name);
    if (units > 341) return NULL; /* three bytes a unit and the NUL would not fit */
    (*env)->GetStringUTFRegion(env, name, 0, units, bytes);
    const char* value = getenv(bytes);
    if (value == NULL || value[0] == '\0') return NULL;
    return (*env)->NewStringUTF(env, value);
}

/* The least a settings lookup can do through JNI: the key's bytes borrowed
 * and given back, and a kept string returned (the one keep() was given). */
static char* kept;

JNIEXPORT void JNICALL Java_org_velmarro_nolk_icons_bench_Floor_keep(JNIEnv* env, jclass cls, jstring value) {
    (void)cls;
    const char* bytes = (*env)->GetStringUTFChars(env, value, NULL);
    free(kept);
    kept = strdup(bytes);
    (*env)->ReleaseStringUTFChars(env, value, bytes);
}

JNIEXPORT jstring JNICALL Java_org_velmarro_nolk_icons_bench_Floor_getGconfValue(JNIEnv* env, jclass cls,
                                                                                jstring key) {
    (void)cls;
    const char* bytes = (*env)->GetStringUTFChars(env, key, NULL);
    (*env)->ReleaseStringUTFChars(env, key, bytes);
    return (*env)->NewStringUTF(env, kept);
}
