# Read by CPack for each generator: the .deb packs the installed component
# (what `cmake --install` installs), the RPM its own.
if(CPACK_GENERATOR STREQUAL "DEB")
    set(CPACK_COMPONENTS_ALL jni)
elseif(CPACK_GENERATOR STREQUAL "RPM")
    set(CPACK_COMPONENTS_ALL rpm)
endif()
