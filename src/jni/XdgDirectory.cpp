// The three native methods of org.velmarro.nolk.icons.impl.XdgDirectory: a
// thin edge that reads the argument, asks the environment, GConf's start or
// the sources in their order (sources/order.h), and builds the answer.
//
// Every call stands alone: whatever it borrows from the VM is given back
// before it returns, on every path; what the sources keep between calls goes
// back when the VM unloads the library, and so do the global references to
// the kept answers' strings, each deleted once its answer has changed.  Nothing here throws, raises a Java exception or
// writes to the process's streams.
#include "jni/XdgDirectory.h"

#include "jni/jni_strings.h"
#include "sources/environment.h"
#include "sources/gconf_source.h"
#include "sources/lifetime.h"
#include "sources/order.h"

namespace {

void ignoreKept(void*, void*) {}

}  // namespace

extern "C" {

JNIEXPORT jstring JNICALL
Java_org_velmarro_nolk_icons_impl_XdgDirectory_getEnvironmentVariable(JNIEnv* env, jclass,
                                                                      jstring name) {
    jni_strings::Argument argument(env, name);
    if (argument.bytes() == nullptr) return nullptr;  // a null name, or the VM's OutOfMemoryError pending
    const char* const value = environment::value(argument.bytes());
    argument.release();
    return value == nullptr ? nullptr : jni_strings::newString(env, value);
}

JNIEXPORT void JNICALL
Java_org_velmarro_nolk_icons_impl_XdgDirectory_gConfInit(JNIEnv*, jclass) {
    gconf_source::initialise();
}

JNIEXPORT jstring JNICALL
Java_org_velmarro_nolk_icons_impl_XdgDirectory_getGconfValue(JNIEnv* env, jclass, jstring key) {
    jni_strings::Argument argument(env, key);
    if (argument.bytes() == nullptr) return nullptr;  // a null key, or the VM's OutOfMemoryError pending
    // The sources in their order (sources/order.h); the argument is given
    // back before the answer is built, and the answer once it is.
    const order::Value value = order::gconfValue(argument.bytes(), env);
    argument.release();
    jstring result = nullptr;
    if (value.text != nullptr) {
        // A kept answer's string is made once and handed to every caller.
        result = value.made != nullptr ? jni_strings::keptString(env, value.text, value.made)
                                       : jni_strings::newString(env, value.text);
    }
    if (value.release != nullptr) value.release(value);
    // The strings of answers that have changed since go.
    order::disposeKept(jni_strings::deleteKept, env);
    return result;
}

// A class loader has loaded the library.  Two loaders can be handed this
// one copy (a file reached by two paths: a hard link, a bind mount), and
// the VM calls JNI_OnLoad and JNI_OnUnload once for each.
JNIEXPORT jint JNICALL JNI_OnLoad(JavaVM*, void*) {
    lifetime::loaded();
    return JNI_VERSION_1_6;
}

// A class loader that loaded the library has been collected: no method of
// it can be called any more.  What the library holds goes back once the
// last loader of this copy has gone.
JNIEXPORT void JNICALL JNI_OnUnload(JavaVM* vm, void*) {
    // The VM calls it on a thread of its own, which has an environment: the
    // kept strings' global references are deleted with it.  (Without one,
    // which no VM does, they stay: nothing else is left behind.)
    void* env = nullptr;
    if (vm->GetEnv(&env, JNI_VERSION_1_6) != JNI_OK) env = nullptr;
    lifetime::unloaded(env != nullptr ? jni_strings::deleteKept : ignoreKept, env);
}

}  // extern "C"
