# What is installed, and the packages made of it: one .deb and one RPM per
# architecture, each holding the one library file, where that family of
# distributions puts a JNI library, with the licence and the changelog.
#
#   the .deb  /usr/lib/<triplet>/jni/libxdgdirectory.so (Debian's Java policy;
#             on the default java.library.path of Debian's and Ubuntu's
#             JVMs), /usr/share/doc/<package>/{copyright,changelog.gz}
#   the RPM   /usr/lib64/<package>/libxdgdirectory.so (/usr/lib/<package>/ on
#             32-bit), where Fedora's Java guidelines put a JNI library and
#             where java-atk-wrapper puts its own; named in java.library.path;
#             /usr/share/licenses/<package>/LICENSE
#
# `cmake --install` installs what the .deb holds, under its prefix.  Both
# packages need libc alone: GConf and GIO are opened at run time
# where they are installed.  The changelogs are made from CHANGELOG.md, the
# package times from SOURCE_DATE_EPOCH (the Makefile takes the commit's).
# Each family's name for a JNI library: Debian's Java policy asks for
# lib<name>-jni; in RPM's, the name java-atk-wrapper set, as rpmlint reads a
# name starting with "lib" as a library package that may hold nothing
# outside a library folder (not even the licence), and one ending in "-jni"
# as the locale package of the Janji language.
set(XDG_PACKAGE libxdgdirectory-jni)
set(XDG_RPM_PACKAGE java-xdgdirectory)
set(XDG_RPM_RELEASE 1)
set(XDG_MAINTAINER "libxdgdirectory maintainers <libxdgdirectory@velmarro.org>")
set(XDG_SUMMARY "JNI library of the Java class XdgDirectory: environment and desktop settings")
# The same text serves the .deb's and the RPM's description, lines under 80
# columns as both checkers want them.
set(XDG_DESCRIPTION [=[
libxdgdirectory.so gives the Java class
org.velmarro.nolk.icons.impl.XdgDirectory three native methods: the value of
an environment variable of the process, the start of the GLib type system,
and a desktop setting by its GConf key.

A setting is answered from GConf; where GConf has none, from what the
desktop's GTK applications show: on X11 the XSETTINGS manager, then GTK's
settings.ini, then GTK's own default; inside a Flatpak sandbox the Settings
portal; else GSettings, through GNOME's map of GConf keys. GConf and GIO are
each opened at run time where they are installed.]=])
string(STRIP "${XDG_DESCRIPTION}" XDG_DESCRIPTION)

if(CMAKE_LIBRARY_ARCHITECTURE)
    set(deb_libdir lib/${CMAKE_LIBRARY_ARCHITECTURE}/jni)
else()
    set(deb_libdir lib/jni)
endif()
if(CMAKE_SIZEOF_VOID_P EQUAL 8)
    set(rpm_libdir lib64/${XDG_RPM_PACKAGE})
else()
    set(rpm_libdir lib/${XDG_RPM_PACKAGE})
endif()

set(changelogs ${PROJECT_BINARY_DIR}/packaging)
add_custom_command(
    OUTPUT ${changelogs}/changelog.gz ${changelogs}/rpm-changelog
    COMMAND ${CMAKE_COMMAND} -E make_directory ${changelogs}
    COMMAND ${CMAKE_CURRENT_LIST_DIR}/changelog.sh debian ${PROJECT_SOURCE_DIR}/CHANGELOG.md ${XDG_PACKAGE}
            ${XDG_MAINTAINER} | gzip -n9 > ${changelogs}/changelog.gz
    COMMAND ${CMAKE_CURRENT_LIST_DIR}/changelog.sh rpm ${PROJECT_SOURCE_DIR}/CHANGELOG.md ${XDG_RPM_RELEASE}
            ${XDG_MAINTAINER} > ${changelogs}/rpm-changelog
    DEPENDS ${PROJECT_SOURCE_DIR}/CHANGELOG.md ${CMAKE_CURRENT_LIST_DIR}/changelog.sh
    VERBATIM)
add_custom_target(changelogs ALL DEPENDS ${changelogs}/changelog.gz ${changelogs}/rpm-changelog)

install(TARGETS xdgdirectory LIBRARY DESTINATION ${deb_libdir} COMPONENT jni)
install(FILES ${CMAKE_CURRENT_LIST_DIR}/copyright ${changelogs}/changelog.gz ${PROJECT_SOURCE_DIR}/README.md
        DESTINATION share/doc/${XDG_PACKAGE} COMPONENT jni)
install(TARGETS xdgdirectory LIBRARY DESTINATION ${rpm_libdir} COMPONENT rpm EXCLUDE_FROM_ALL)
install(FILES ${PROJECT_SOURCE_DIR}/LICENSE DESTINATION share/licenses/${XDG_RPM_PACKAGE} COMPONENT rpm
        EXCLUDE_FROM_ALL)
install(FILES ${PROJECT_SOURCE_DIR}/README.md DESTINATION share/doc/${XDG_RPM_PACKAGE} COMPONENT rpm EXCLUDE_FROM_ALL)

# Each generator packs its own component (packaging/per-generator.cmake).
set(CPACK_GENERATOR DEB)
if(XDG_RPM_ARCH)
    list(APPEND CPACK_GENERATOR RPM)
endif()
set(CPACK_PROJECT_CONFIG_FILE ${CMAKE_CURRENT_LIST_DIR}/per-generator.cmake)
set(CPACK_COMPONENTS_GROUPING ALL_COMPONENTS_IN_ONE)
set(CPACK_DEB_COMPONENT_INSTALL ON)
set(CPACK_RPM_COMPONENT_INSTALL ON)
set(CPACK_PACKAGE_NAME ${XDG_PACKAGE})
set(CPACK_PACKAGE_VENDOR "The libxdgdirectory authors")
set(CPACK_PACKAGE_CONTACT ${XDG_MAINTAINER})
set(CPACK_PACKAGE_DESCRIPTION_SUMMARY ${XDG_SUMMARY})
set(CPACK_PACKAGING_INSTALL_PREFIX /usr)
set(CPACK_PACKAGE_RELOCATABLE OFF)
set(CPACK_STRIP_FILES ON)

# The .deb.  Depends names libc alone: for a build against an old C library,
# the glibc floor that the ELF check holds every symbol to (dpkg-shlibdeps
# knows no other architecture's libc); otherwise what dpkg-shlibdeps finds.
# GConf is suggested, not recommended: apt installs what is recommended, and
# GConf's daemon would then answer every lookup over the bus on machines
# where it holds nothing.  Multi-Arch: same lets the amd64 and i386 packages
# be installed together, for a 64-bit and a 32-bit JVM on one machine; CPack
# cannot write that field, so a script adds it afterwards.
set(CPACK_DEBIAN_PACKAGE_NAME ${XDG_PACKAGE})
set(CPACK_DEBIAN_FILE_NAME DEB-DEFAULT)
set(CPACK_DEBIAN_PACKAGE_ARCHITECTURE ${DEBIAN_ARCHITECTURE})
set(CPACK_DEBIAN_PACKAGE_SECTION java)
set(CPACK_DEBIAN_PACKAGE_PRIORITY optional)
set(CPACK_DEBIAN_PACKAGE_DESCRIPTION ${XDG_DESCRIPTION})
if(XDG_GLIBC_FLOOR)
    set(CPACK_DEBIAN_PACKAGE_DEPENDS "libc6 (>= ${XDG_GLIBC_FLOOR})")
else()
    set(CPACK_DEBIAN_PACKAGE_SHLIBDEPS ON)
endif()
set(CPACK_DEBIAN_PACKAGE_SUGGESTS libgconf-2-4)
set(CPACK_POST_BUILD_SCRIPTS ${CMAKE_CURRENT_LIST_DIR}/deb-multi-arch.cmake)

# The RPM.  Requires is what rpmbuild finds the ELF file needs (the C
# library's sonames and symbol versions).  It provides no soname: the library
# is a JNI module in a folder of its own, never linked against.  The build's
# times and host are fixed, so that one commit gives the same bytes.
set(CPACK_RPM_PACKAGE_NAME ${XDG_RPM_PACKAGE})
set(CPACK_RPM_FILE_NAME RPM-DEFAULT)
set(CPACK_RPM_PACKAGE_ARCHITECTURE ${XDG_RPM_ARCH})
set(CPACK_RPM_PACKAGE_LICENSE Apache-2.0)
set(CPACK_RPM_PACKAGE_RELEASE ${XDG_RPM_RELEASE})
set(CPACK_RPM_PACKAGE_RELOCATABLE OFF)
set(CPACK_RPM_PACKAGE_SUMMARY ${XDG_SUMMARY})
set(CPACK_RPM_PACKAGE_DESCRIPTION ${XDG_DESCRIPTION})
set(CPACK_RPM_PACKAGE_AUTOREQ ON)
set(CPACK_RPM_PACKAGE_AUTOPROV OFF)
set(CPACK_RPM_CHANGELOG_FILE ${changelogs}/rpm-changelog)
set(CPACK_RPM_USER_FILELIST "%license /usr/share/licenses/${XDG_RPM_PACKAGE}/LICENSE"
    "%doc /usr/share/doc/${XDG_RPM_PACKAGE}/README.md")
set(CPACK_RPM_EXCLUDE_FROM_AUTO_FILELIST_ADDITION /usr/share/licenses)
string(CONFIGURE [=[
%define packager ${XDG_MAINTAINER}
%define _buildhost reproducible
%define use_source_date_epoch_as_buildtime 1
%define clamp_mtime_to_source_date_epoch 1
%define _build_id_links none
%define debug_package %{nil}
%define __os_install_post %{nil}]=] CPACK_RPM_SPEC_MORE_DEFINE)
include(CPack)
