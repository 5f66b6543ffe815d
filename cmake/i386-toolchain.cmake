# Builds the 32-bit x86 library on an amd64 Debian machine with Debian's
# i686-linux-gnu cross compiler, against the machine's own i386 packages.
#
# Everything 32-bit (GLib's headers, libc, GoogleTest, the JDK, GConf's
# runtime) is Debian's i386 packages, which co-install with the amd64 ones;
# the cross compiler looks for headers and libraries in their multiarch
# folders (/usr/include/i386-linux-gnu, /usr/lib/i386-linux-gnu).  GConf's
# development files cannot be installed for both architectures at once, and
# the library needs none: the check of its GConf declarations runs in the
# amd64 build.
set(XDG_ARCH i386)
include(${CMAKE_CURRENT_LIST_DIR}/architectures.cmake)

set(ENV{PKG_CONFIG_LIBDIR} "/usr/lib/${XDG_TRIPLET}/pkgconfig:/usr/share/pkgconfig")
