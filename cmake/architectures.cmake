# Reads the row of XDG_ARCH (a Debian architecture) from architectures.tsv,
# the one table of architectures, for both toolchain files: it sets the
# target system, processor, library architecture and compilers, and
#   XDG_TRIPLET        the multiarch triplet, where Debian keeps its libraries;
#   XDG_PROCESSOR      the processor, as CMake and the cross toolchain name it;
#   XDG_JDK_ARCH       the architecture a JDK's release file names (OS_ARCH);
#   XDG_QEMU           qemu-user's name for it (qemu-<name>-static);
#   XDG_COMPILER       the prefix of Debian's cross compiler for it ("" for
#                      amd64, the machine's own);
#   XDG_RPM_ARCH       the architecture as RPM names it, for its package;
#   XDG_SHIPPED_SUITE  the Debian release the shipped build is built against.
# Every other architecture, i386 too, is built with Debian's cross compiler
# (g++-<prefix>), which installs beside all the others: gcc-multilib, the
# other way to build for i386, conflicts with every one of them.  An
# architecture the table lacks is an error.
file(STRINGS ${CMAKE_CURRENT_LIST_DIR}/../architectures.tsv rows REGEX "^[^#]")
unset(XDG_TRIPLET)
foreach(row IN LISTS rows)
    string(REGEX REPLACE "[ \t]+" ";" fields "${row}")
    list(GET fields 0 arch)
    if(arch STREQUAL XDG_ARCH)
        list(GET fields 1 XDG_TRIPLET)
        list(GET fields 2 XDG_PROCESSOR)
        list(GET fields 3 XDG_JDK_ARCH)
        list(GET fields 4 XDG_QEMU)
        list(GET fields 5 XDG_COMPILER)
        list(GET fields 6 XDG_RPM_ARCH)
        list(GET fields 7 XDG_SHIPPED_SUITE)
    endif()
endforeach()
if(NOT XDG_TRIPLET)
    message(FATAL_ERROR "architectures.tsv has no architecture '${XDG_ARCH}'")
endif()
if(XDG_COMPILER STREQUAL "-")
    set(XDG_COMPILER "")
endif()

set(CMAKE_SYSTEM_NAME Linux)
set(CMAKE_SYSTEM_PROCESSOR ${XDG_PROCESSOR})
set(CMAKE_LIBRARY_ARCHITECTURE ${XDG_TRIPLET})
set(CMAKE_C_COMPILER ${XDG_COMPILER}gcc)
set(CMAKE_CXX_COMPILER ${XDG_COMPILER}g++)
