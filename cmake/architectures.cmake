# The architectures the library is built for, in one table, read by both
# toolchain files: for XDG_ARCH (a Debian architecture) it sets the target
# system, processor, library architecture and compilers, and
#   XDG_TRIPLET    the multiarch triplet, where Debian keeps its libraries;
#   XDG_PROCESSOR  the processor as the JDK names it (but for i386's "i686"),
#                  also the name of its qemu-user emulator;
#   XDG_COMPILER   the prefix of Debian's cross compiler for it ("" for amd64,
#                  the machine's own);
#   XDG_RPM_ARCH   the architecture as RPM names it, for its package.
# Every other architecture, i386 too, is built with Debian's cross compiler
# (g++-<prefix>), which installs beside all the others: gcc-multilib, the
# other way to build for i386, conflicts with every one of them.
set(architectures
    "amd64 x86_64-linux-gnu x86_64 - x86_64"
    "i386 i386-linux-gnu i686 i686-linux-gnu- i686"
    "arm64 aarch64-linux-gnu aarch64 aarch64-linux-gnu- aarch64"
    "armhf arm-linux-gnueabihf arm arm-linux-gnueabihf- armv7hl"
    "ppc64el powerpc64le-linux-gnu ppc64le powerpc64le-linux-gnu- ppc64le"
    "s390x s390x-linux-gnu s390x s390x-linux-gnu- s390x"
    "riscv64 riscv64-linux-gnu riscv64 riscv64-linux-gnu- riscv64")
unset(XDG_TRIPLET)
foreach(row IN LISTS architectures)
    separate_arguments(row)
    list(GET row 0 arch)
    if(arch STREQUAL XDG_ARCH)
        list(GET row 1 XDG_TRIPLET)
        list(GET row 2 XDG_PROCESSOR)
        list(GET row 3 XDG_COMPILER)
        list(GET row 4 XDG_RPM_ARCH)
    endif()
endforeach()
if(NOT XDG_TRIPLET)
    message(FATAL_ERROR "cmake/architectures.cmake: unknown architecture '${XDG_ARCH}'")
endif()
if(XDG_COMPILER STREQUAL "-")
    set(XDG_COMPILER "")
endif()

set(CMAKE_SYSTEM_NAME Linux)
set(CMAKE_SYSTEM_PROCESSOR ${XDG_PROCESSOR})
set(CMAKE_LIBRARY_ARCHITECTURE ${XDG_TRIPLET})
set(CMAKE_C_COMPILER ${XDG_COMPILER}gcc)
set(CMAKE_CXX_COMPILER ${XDG_COMPILER}g++)
