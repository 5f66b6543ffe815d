# Builds the 32-bit x86 library on an amd64 Debian machine with gcc -m32.
#
# Everything 32-bit (GLib's headers, libc, GoogleTest, the JDK, GConf's
# runtime) is Debian's i386 packages, which co-install with the amd64 ones.
# GConf's development files cannot be installed for both architectures at
# once, and the library needs none: the check of its GConf declarations runs
# in the amd64 build.
set(CMAKE_C_COMPILER gcc)
set(CMAKE_CXX_COMPILER g++)
set(CMAKE_C_FLAGS_INIT -m32)
set(CMAKE_CXX_FLAGS_INIT -m32)
set(CMAKE_EXE_LINKER_FLAGS_INIT -m32)
set(CMAKE_SHARED_LINKER_FLAGS_INIT -m32)
set(CMAKE_MODULE_LINKER_FLAGS_INIT -m32)

set(ENV{PKG_CONFIG_LIBDIR} "/usr/lib/i386-linux-gnu/pkgconfig:/usr/share/pkgconfig")
