// Compiles only if the header that javac -h generates for the Java class
// declares every function of src/XdgDirectory.h, with the same parameters.
#include "org_velmarro_nolk_icons_impl_XdgDirectory.h"

// Each function is a native method of the class...
[[maybe_unused]] constexpr auto* kGetEnvironmentVariable =
    &Java_org_velmarro_nolk_icons_impl_XdgDirectory_getEnvironmentVariable;
[[maybe_unused]] constexpr auto* kGConfInit = &Java_org_velmarro_nolk_icons_impl_XdgDirectory_gConfInit;
[[maybe_unused]] constexpr auto* kGetGconfValue = &Java_org_velmarro_nolk_icons_impl_XdgDirectory_getGconfValue;

// ...and declared alike: two C functions of one name with different parameter
// types do not compile together.
#include "jni/XdgDirectory.h"
