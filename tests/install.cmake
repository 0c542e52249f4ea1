# What `cmake --install` gives a user, on real installed trees (tests/check-install.sh): the
# program, its manual page, README and licence, and the library that another CMake project finds
# with find_package; then a shared-library build of the same; then a parent project's view.
if(NOT RUNMULTIPROC_INSTALL)
    return()
endif()
set(check_install ${CMAKE_CURRENT_LIST_DIR}/check-install.sh)
add_test(NAME Install.ThisBuild
    COMMAND bash ${check_install} installed ${PROJECT_SOURCE_DIR} ${PROJECT_BINARY_DIR})
add_test(NAME Install.SharedLibrary
    COMMAND bash ${check_install} shared ${PROJECT_SOURCE_DIR} ${PROJECT_BINARY_DIR})
add_test(NAME Install.TestsOnlyWhereAsked
    COMMAND bash ${check_install} parent ${PROJECT_SOURCE_DIR} ${PROJECT_BINARY_DIR})
# The shared build compiles the project once more on both processors.
set_tests_properties(Install.SharedLibrary PROPERTIES RUN_SERIAL ON TIMEOUT 1800)

# The packages CPack makes (tests/check-packages.sh): the Windows zip of this build; the Debian
# packages of a build for /usr made as scripts/make-debs.sh makes them.
set(check_packages ${CMAKE_CURRENT_LIST_DIR}/check-packages.sh)
if(WIN32)
    add_test(NAME Package.WindowsZip COMMAND bash ${check_packages} zip ${PROJECT_BINARY_DIR})
else()
    find_program(RUNMULTIPROC_DPKG_DEB dpkg-deb)
    if(RUNMULTIPROC_DPKG_DEB)
        add_test(NAME Package.Debian COMMAND bash ${check_packages} deb ${PROJECT_BINARY_DIR})
        # The packages are made from a release build of their own, on both processors.
        set_tests_properties(Package.Debian PROPERTIES RUN_SERIAL ON TIMEOUT 1800)
    endif()
endif()
