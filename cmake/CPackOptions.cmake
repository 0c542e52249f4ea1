# Read by cpack for each generator it runs (CPACK_PROJECT_CONFIG_FILE), with the settings of the
# configured build in CPACK_RUNMULTIPROC_*.
if(CPACK_GENERATOR STREQUAL "DEB")
    # The packages install into /usr, and Debian's library folder there is the multiarch one
    # (lib/<triplet>), which the build chose when it was configured: only a build for /usr
    # installs the library and its CMake package where they belong.
    if(NOT CPACK_RUNMULTIPROC_INSTALL_PREFIX MATCHES "^/usr/?$")
        message(FATAL_ERROR
            "The Debian packages are made from a build configured for /usr, and this one is "
            "for ${CPACK_RUNMULTIPROC_INSTALL_PREFIX} (its library folder is "
            "${CPACK_RUNMULTIPROC_LIBDIR}). Run scripts/make-debs.sh, or configure a build "
            "with -DCMAKE_INSTALL_PREFIX=/usr and run cpack there.")
    endif()
    # runmultiproc-dev holds the static library; a shared one would need a package of its own,
    # named after its soname, which these packages are not.
    if(CPACK_RUNMULTIPROC_SHARED_LIBRARY)
        message(FATAL_ERROR
            "The Debian packages hold the static library, and this build makes a shared one "
            "(BUILD_SHARED_LIBS): configure it with -DBUILD_SHARED_LIBS=OFF.")
    endif()
    list(APPEND CPACK_PRE_BUILD_SCRIPTS ${CMAKE_CURRENT_LIST_DIR}/debian/strip.cmake)
endif()
