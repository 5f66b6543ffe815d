# Builds the 32-bit x86 library on an amd64 Debian machine with gcc -m32.
#
# The 32-bit GConf development files cannot be installed beside the amd64
# ones, so they come from a build-local sysroot (scripts/make-i386-sysroot.sh);
# everything else 32-bit (GLib, libc, GoogleTest, the JDK) is Debian's i386
# packages, which co-install with the amd64 ones.
set(CMAKE_C_COMPILER gcc)
set(CMAKE_CXX_COMPILER g++)
set(CMAKE_C_FLAGS_INIT -m32)
set(CMAKE_CXX_FLAGS_INIT -m32)
set(CMAKE_EXE_LINKER_FLAGS_INIT -m32)
set(CMAKE_SHARED_LINKER_FLAGS_INIT -m32)
set(CMAKE_MODULE_LINKER_FLAGS_INIT -m32)

set(I386_SYSROOT ${CMAKE_CURRENT_LIST_DIR}/../build/i386-sysroot)
set(ENV{PKG_CONFIG_LIBDIR}
    "${I386_SYSROOT}/usr/lib/i386-linux-gnu/pkgconfig:/usr/lib/i386-linux-gnu/pkgconfig:/usr/share/pkgconfig")
