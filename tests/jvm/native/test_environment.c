/* Test-only: lets a JVM test change its own process environment, which Java
 * cannot do, with raw bytes that need not be valid text, read how much
 * memory malloc holds and SIGPIPE's handler, watch that handler from a
 * thread of its own, and set GLib log handlers as a host would. */
#include <dlfcn.h>
#include <jni.h>
#include <malloc.h>
#include <pthread.h>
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

/* Makes DISPLAY come and go as another thread's unsetenv and setenv would
 * have getenv see it, without moving the environment: the entry that names
 * it is swapped in place for one of another name, and back.  (setenv grows
 * the environment with realloc, which the sanitizer's always moves: a
 * getenv of any thread meanwhile reads freed memory inside the C library.)
 * False where DISPLAY was not set to begin with. */
extern char** environ;
static char kDisplayThere[] = "DISPLAY=:87";
static char kDisplayGone[] = "XDG_T_GONE=:87";
static long displaySlot = -1;

JNIEXPORT jboolean JNICALL Java_org_velmarro_nolk_icons_impl_TestEnvironment_flipDisplay(JNIEnv* env, jclass cls,
                                                                                      jboolean there) {
    (void)env;
    (void)cls;
    if (displaySlot < 0) {
        for (long i = 0; environ[i] != NULL; ++i) {
            if (strncmp(environ[i], "DISPLAY=", 8) == 0) displaySlot = i;
        }
        if (displaySlot < 0) return JNI_FALSE;
    }
    __atomic_store_n(&environ[displaySlot], there ? kDisplayThere : kDisplayGone, __ATOMIC_SEQ_CST);
    return JNI_TRUE;
}

/* A host's own SIGPIPE handler, as a host that handles the signal itself
 * sets it. */
static void hostSigpipe(int signal) { (void)signal; }

/* Sets SIGPIPE's disposition as a host would: 0 the host's own handler, 1
 * SIG_IGN, 2 SIG_DFL (any other: left as it is, the JVM's).  The handler
 * it leaves, as sigpipeHandler() gives it. */
JNIEXPORT jlong JNICALL Java_org_velmarro_nolk_icons_impl_TestEnvironment_setSigpipe(JNIEnv* env, jclass cls,
                                                                                   jint kind) {
    struct sigaction action;
    memset(&action, 0, sizeof action);
    sigemptyset(&action.sa_mask);
    action.sa_flags = SA_RESTART;
    action.sa_handler = kind == 0 ? hostSigpipe : kind == 1 ? SIG_IGN : SIG_DFL;
    if (kind >= 0 && kind <= 2) sigaction(SIGPIPE, &action, NULL);
    return Java_org_velmarro_nolk_icons_impl_TestEnvironment_sigpipeHandler(env, cls);
}

/* A thread of the host's that reads SIGPIPE's disposition as fast as it can,
 * counting the reads and those that found a handler other than the one it
 * started with (a change however brief, where a read falls in it). */
static pthread_t sampler;
static volatile int sampling;
static volatile long sampled;
static volatile long seenChanged;
static volatile jlong sampledFrom;

static void* sample(void* unused) {
    (void)unused;
    while (__atomic_load_n(&sampling, __ATOMIC_SEQ_CST)) {
        struct sigaction action;
        sigaction(SIGPIPE, NULL, &action);
        const jlong now = (action.sa_flags & SA_SIGINFO) ? (jlong)(intptr_t)action.sa_sigaction
                                                         : (jlong)(intptr_t)action.sa_handler;
        if (now != sampledFrom) __atomic_add_fetch(&seenChanged, 1, __ATOMIC_SEQ_CST);
        __atomic_add_fetch(&sampled, 1, __ATOMIC_SEQ_CST);
    }
    return NULL;
}

JNIEXPORT jboolean JNICALL Java_org_velmarro_nolk_icons_impl_TestEnvironment_startSigpipeSampler(JNIEnv* env,
                                                                                               jclass cls) {
    sampledFrom = Java_org_velmarro_nolk_icons_impl_TestEnvironment_sigpipeHandler(env, cls);
    sampled = 0;
    seenChanged = 0;
    sampling = 1;
    return pthread_create(&sampler, NULL, sample, NULL) == 0;
}

/* Ends the sampler: {reads, reads that found another handler}. */
JNIEXPORT jlongArray JNICALL Java_org_velmarro_nolk_icons_impl_TestEnvironment_stopSigpipeSampler(JNIEnv* env,
                                                                                                jclass cls) {
    (void)cls;
    __atomic_store_n(&sampling, 0, __ATOMIC_SEQ_CST);
    pthread_join(sampler, NULL);
    const jlong counts[2] = {sampled, seenChanged};
    jlongArray result = (*env)->NewLongArray(env, 2);
    if (result != NULL) (*env)->SetLongArrayRegion(env, result, 0, 2, counts);
    return result;
}

/* How many reads the sampler has made so far. */
JNIEXPORT jlong JNICALL Java_org_velmarro_nolk_icons_impl_TestEnvironment_sigpipeSamples(JNIEnv* env, jclass cls) {
    (void)env;
    (void)cls;
    return __atomic_load_n(&sampled, __ATOMIC_SEQ_CST);
}

/* The host's own GLib log handlers, as a GTK application or toolkit sets
 * them: GLib is found at run time, as the library finds it.  The handler
 * counts the messages that carry the host's own text alone, so that what
 * the library's lookups raise meanwhile does not count. */
typedef void (*LogFunc)(const char* domain, int level, const char* message, void* data);
struct HostGlib {
    unsigned (*setHandler)(const char* domain, int levels, LogFunc handler, void* data);
    void (*removeHandler)(const char* domain, unsigned id);
    void (*log)(const char* domain, int level, const char* format, ...);
};
static const char kHostText[] = "the host's own warning";
static volatile long hostHandled;

static int hostGlib(struct HostGlib* glib) {
    void* handle = dlopen("libglib-2.0.so.0", RTLD_NOW | RTLD_LOCAL);
    if (handle == NULL) return 0;
    *(void**)&glib->setHandler = dlsym(handle, "g_log_set_handler");
    *(void**)&glib->removeHandler = dlsym(handle, "g_log_remove_handler");
    *(void**)&glib->log = dlsym(handle, "g_log");
    return glib->setHandler != NULL && glib->removeHandler != NULL && glib->log != NULL;
}

static void hostHandler(const char* domain, int level, const char* message, void* data) {
    (void)domain;
    (void)level;
    (void)data;
    if (message != NULL && strcmp(message, kHostText) == 0) __atomic_add_fetch(&hostHandled, 1, __ATOMIC_SEQ_CST);
}

/* G_LOG_LEVEL_WARNING: 1 << 4. */
#define HOST_WARNING (1 << 4)

JNIEXPORT jint JNICALL Java_org_velmarro_nolk_icons_impl_TestEnvironment_addHostHandler(JNIEnv* env, jclass cls,
                                                                                       jstring domain) {
    (void)cls;
    struct HostGlib glib;
    if (!hostGlib(&glib)) return 0;
    const char* name = (*env)->GetStringUTFChars(env, domain, NULL);
    const unsigned id = glib.setHandler(name, HOST_WARNING, hostHandler, NULL);
    (*env)->ReleaseStringUTFChars(env, domain, name);
    return (jint)id;
}

JNIEXPORT void JNICALL Java_org_velmarro_nolk_icons_impl_TestEnvironment_removeHostHandler(JNIEnv* env, jclass cls,
                                                                                          jstring domain, jint id) {
    (void)cls;
    struct HostGlib glib;
    if (!hostGlib(&glib)) return;
    const char* name = (*env)->GetStringUTFChars(env, domain, NULL);
    glib.removeHandler(name, (unsigned)id);
    (*env)->ReleaseStringUTFChars(env, domain, name);
}

/* Logs the host's own warning in `domain`; the number of them its handlers have seen. */
JNIEXPORT jlong JNICALL Java_org_velmarro_nolk_icons_impl_TestEnvironment_hostWarning(JNIEnv* env, jclass cls,
                                                                                     jstring domain) {
    (void)cls;
    struct HostGlib glib;
    if (hostGlib(&glib)) {
        const char* name = (*env)->GetStringUTFChars(env, domain, NULL);
        glib.log(name, HOST_WARNING, "%s", kHostText);
        (*env)->ReleaseStringUTFChars(env, domain, name);
    }
    return __atomic_load_n(&hostHandled, __ATOMIC_SEQ_CST);
}

/* How many of the host's own warnings its handlers have seen. */
JNIEXPORT jlong JNICALL Java_org_velmarro_nolk_icons_impl_TestEnvironment_hostHandled(JNIEnv* env, jclass cls) {
    (void)env;
    (void)cls;
    return __atomic_load_n(&hostHandled, __ATOMIC_SEQ_CST);
}
