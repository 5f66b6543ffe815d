# Builds against an old C library, so that the library loads on every glibc
# Linux since the one it was built against: the C library and GLib's headers
# of Debian XDG_SUITE (by default the one architectures.tsv names for the
# shipped build) for Debian architecture XDG_ARCH, from a sysroot that
# scripts/make-sysroot.sh makes under build/sysroot/ (made here at the first
# configure, kept after).  The compiler and its C++ headers stay the
# machine's own; the library links nothing from C++.
#
#   -DXDG_ARCH=<a Debian architecture of architectures.tsv> [-DXDG_SUITE=bullseye|bookworm|trixie]
#
# XDG_GLIBC_FLOOR is then the highest glibc symbol version the library may
# ask for, which the ELF check holds it to.
#
# With -DXDG_SYSROOT=ROOT as well, it builds against ROOT, a root of that
# architecture made to run its programs in (scripts/make-sysroot.sh with
# packages), for the native tests: no floor is set, so they are built, and
# they run under qemu-user with ROOT as its prefix.
set(CMAKE_TRY_COMPILE_PLATFORM_VARIABLES XDG_ARCH XDG_SUITE XDG_SYSROOT)
if(NOT XDG_ARCH)
    message(FATAL_ERROR "floor-toolchain.cmake needs XDG_ARCH")
endif()

include(${CMAKE_CURRENT_LIST_DIR}/architectures.cmake)
if(NOT XDG_SUITE)
    set(XDG_SUITE ${XDG_SHIPPED_SUITE})
endif()

# The floor each Debian release's C library gives: 2.17 is where clock_gettime
# moved into libc, the newest symbol the library needs on Debian 11; from
# Debian 12 on, stat (2.33) and dlopen (2.34) ask for newer versions.
if(NOT XDG_SYSROOT)
    set(floors "bullseye 2.17" "bookworm 2.34" "trixie 2.34")
endif()
foreach(row IN LISTS floors)
    separate_arguments(row)
    list(GET row 0 suite)
    if(suite STREQUAL XDG_SUITE)
        list(GET row 1 XDG_GLIBC_FLOOR)
    endif()
endforeach()

if(XDG_SYSROOT)
    set(sysroot ${XDG_SYSROOT})
    set(CMAKE_CROSSCOMPILING_EMULATOR qemu-${XDG_QEMU}-static -L ${sysroot})
else()
    get_filename_component(sysroot ${CMAKE_CURRENT_LIST_DIR}/../build/sysroot/${XDG_SUITE}-${XDG_ARCH} ABSOLUTE)
endif()
file(GLOB stamp ${sysroot}/.sysroot-*)
if(NOT stamp)
    execute_process(COMMAND ${CMAKE_CURRENT_LIST_DIR}/../scripts/make-sysroot.sh ${XDG_ARCH} ${XDG_SUITE} ${sysroot}
                    COMMAND_ERROR_IS_FATAL ANY)
endif()
set(CMAKE_SYSROOT ${sysroot})
# The compiler's own library folders come before the sysroot's in its search
# (a native compiler finds the machine's C library there, a cross compiler
# the one it came with): -B and -L put the sysroot's C library first.
set(lib ${sysroot}/usr/lib/${XDG_TRIPLET})
# A cross compiler also searches the C library headers it came with (Debian
# 12's, in /usr/<target>/include) before the sysroot's, which would build
# against the newer C library's declarations: its standard folders are left
# out, and named again without that one (libstdc++'s, the compiler's own,
# then the sysroot's).
if(XDG_COMPILER)
    string(REGEX REPLACE "-$" "" target ${XDG_COMPILER})
    execute_process(COMMAND ${XDG_COMPILER}gcc -print-file-name=include
                    OUTPUT_VARIABLE compiler_include OUTPUT_STRIP_TRAILING_WHITESPACE COMMAND_ERROR_IS_FATAL ANY)
    execute_process(COMMAND ${XDG_COMPILER}gcc -dumpversion
                    OUTPUT_VARIABLE compiler_version OUTPUT_STRIP_TRAILING_WHITESPACE COMMAND_ERROR_IS_FATAL ANY)
    get_filename_component(cxx_include ${compiler_include}/../../../../../${target}/include/c++/${compiler_version}
                           ABSOLUTE)
    set(c_folders "-isystem ${compiler_include} -isystem ${sysroot}/usr/include/${XDG_TRIPLET} -isystem ${sysroot}/usr/include")
    set(CMAKE_C_FLAGS_INIT "-nostdinc ${c_folders}")
    set(CMAKE_CXX_FLAGS_INIT
        "-nostdinc -isystem ${cxx_include} -isystem ${cxx_include}/${target} -isystem ${cxx_include}/backward ${c_folders}")
endif()
foreach(kind EXE SHARED MODULE)
    set(CMAKE_${kind}_LINKER_FLAGS_INIT "-B${lib}/ -L${lib} -L${sysroot}/lib/${XDG_TRIPLET}")
endforeach()
set(ENV{PKG_CONFIG_SYSROOT_DIR} ${sysroot})
set(ENV{PKG_CONFIG_LIBDIR} "${lib}/pkgconfig:${sysroot}/usr/share/pkgconfig")
# Tools are the machine's; libraries, headers and packages the sysroot's,
# but for the JDK's jni.h, which is found through JAVA_HOME.
set(CMAKE_FIND_ROOT_PATH_MODE_PROGRAM NEVER)
set(CMAKE_FIND_ROOT_PATH_MODE_PACKAGE ONLY)
