/* Bench-only: the floor of getEnvironmentVariable, the same JNI steps with
 * nothing checked or converted.  It corrupts values that are not modified
 * UTF-8, so it serves only to measure what the real library adds. */
#include <jni.h>
#include <stdlib.h>

JNIEXPORT jstring JNICALL Java_org_velmarro_nolk_icons_bench_Floor_getEnvironmentVariable(
    JNIEnv* env, jclass cls, jstring name) {
    (void)cls;
    const char* bytes = (*env)->GetStringUTFChars(env, name, NULL);
    const char* value = getenv(bytes);
    (*env)->ReleaseStringUTFChars(env, name, bytes);
    if (value == NULL || value[0] == '\0') return NULL;
    return (*env)->NewStringUTF(env, value);
}
