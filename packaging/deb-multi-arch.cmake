# Run by CPack after it made the .deb files: marks each package
# "Multi-Arch: same", a field CPack cannot write, by unpacking its control
# data and packing it again.
foreach(deb IN LISTS CPACK_PACKAGE_FILES)
    if(NOT deb MATCHES "\\.deb$")
        continue()
    endif()
    set(work ${deb}.multi-arch)
    file(REMOVE_RECURSE ${work})
    execute_process(COMMAND dpkg-deb -R ${deb} ${work} COMMAND_ERROR_IS_FATAL ANY)
    file(READ ${work}/DEBIAN/control control)
    if(NOT control MATCHES "\nMulti-Arch:")
        string(STRIP "${control}" control)
        file(WRITE ${work}/DEBIAN/control "${control}\nMulti-Arch: same\n")
    endif()
    execute_process(COMMAND dpkg-deb --root-owner-group -Zxz -b ${work} ${deb}
                    OUTPUT_QUIET COMMAND_ERROR_IS_FATAL ANY)
    file(REMOVE_RECURSE ${work})
endforeach()
