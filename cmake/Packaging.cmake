# CPack, run in a configured build directory:
#   cpack -G DEB   on Linux, in a build configured for /usr (scripts/make-debs.sh makes one):
#                  runmultiproc_<version>_<arch>.deb (the program, its manual page, bash
#                  completion, README and documents) and runmultiproc-dev_<version>_<arch>.deb
#                  (the library, its headers and CMake package, in the multiarch library
#                  folder), each with Debian's copyright file and changelog, their dependencies
#                  found by dpkg-shlibdeps
#   cpack -G ZIP   in the MinGW-w64 build: runmultiproc-<version>-win64.zip with
#                  runmultiproc.exe, README.txt, LICENSE.txt and docs/
set(CPACK_PACKAGE_NAME runmultiproc)
set(CPACK_PACKAGE_VERSION ${PROJECT_VERSION})
set(runmultiproc_summary
    "run a solver once per wavelength, as many at once as there are processors")
# Debian shows an extended description as it is written: lines of at most 80 columns.
set(runmultiproc_description "\
runmultiproc runs a scientific solver once for every wavelength of a list,
as many solver processes at once as the machine (or its Slurm allocation)
has processors, each at below-normal priority, writing each wavelength into
the solver's input file first. A job log records every run, so that an
interrupted or partly failed sweep can be resumed.")
set(RUNMULTIPROC_MAINTAINER "The runmultiproc developers <runmultiproc@example.org>"
    CACHE STRING "Maintainer written into the packages: Name <address>")
# Debian's Maintainer field: a name (no comma, which would make it a list) and an address.
if(NOT RUNMULTIPROC_MAINTAINER MATCHES "^[^<>@,]*[^<>@, ] <[^<>@ ]+@[^<>@ ]+>$")
    message(FATAL_ERROR "RUNMULTIPROC_MAINTAINER is '${RUNMULTIPROC_MAINTAINER}': "
                        "give 'Name <address>'")
endif()
set(CPACK_PACKAGE_CONTACT "${RUNMULTIPROC_MAINTAINER}")
# What CPackOptions.cmake checks and uses when cpack runs.
set(CPACK_PROJECT_CONFIG_FILE ${CMAKE_CURRENT_LIST_DIR}/CPackOptions.cmake)
set(CPACK_RUNMULTIPROC_INSTALL_PREFIX "${CMAKE_INSTALL_PREFIX}")
set(CPACK_RUNMULTIPROC_LIBDIR "${CMAKE_INSTALL_LIBDIR}")
set(CPACK_RUNMULTIPROC_SHARED_LIBRARY "${BUILD_SHARED_LIBS}")
set(CPACK_RUNMULTIPROC_STRIP "${CMAKE_STRIP}")
set(CPACK_STRIP_FILES ON)

if(WIN32)
    set(CPACK_GENERATOR ZIP)
    set(CPACK_PACKAGE_DESCRIPTION_SUMMARY "${runmultiproc_summary}")
    set(CPACK_SYSTEM_NAME win64)
    # Only what a user runs and its licence: the library and headers are for the CMake package.
    set(CPACK_COMPONENTS_ALL runtime license)
    set(CPACK_ARCHIVE_COMPONENT_INSTALL ON)
    set(CPACK_COMPONENTS_GROUPING ALL_COMPONENTS_IN_ONE)
    set(CPACK_COMPONENT_INCLUDE_TOPLEVEL_DIRECTORY ON)
else()
    set(CPACK_GENERATOR DEB)
    # The program's package and the library's, each with the licence in its copyright file.
    set(CPACK_COMPONENTS_ALL runtime development)
    set(CPACK_DEB_COMPONENT_INSTALL ON)
    set(CPACK_DEBIAN_FILE_NAME DEB-DEFAULT)
    set(CPACK_DEBIAN_PACKAGE_SHLIBDEPS ON)
    set(CPACK_DEBIAN_PACKAGE_SECTION science)
    set(CPACK_DEBIAN_RUNTIME_PACKAGE_NAME runmultiproc)
    set(CPACK_DEBIAN_RUNTIME_PACKAGE_SUGGESTS "slurm-client")
    set(CPACK_DEBIAN_DEVELOPMENT_PACKAGE_NAME runmultiproc-dev)
    set(CPACK_DEBIAN_DEVELOPMENT_PACKAGE_SECTION libdevel)
    # Each package's description starts with a summary line of its own; CPack would put a
    # package-wide CPACK_PACKAGE_DESCRIPTION_SUMMARY before both, so none is set here.
    set(CPACK_DEBIAN_RUNTIME_DESCRIPTION "${runmultiproc_summary}\n${runmultiproc_description}")
    set(CPACK_DEBIAN_DEVELOPMENT_DESCRIPTION "\
parameter-file library of runmultiproc, for C++ programs
CTextFile loads a line-oriented text parameter file, reads and writes typed
values and comments, and writes the file back safely.

This package holds the library, its headers and its CMake package:
find_package(runmultiproc CONFIG) gives the target runmultiproc::textfile.")
    include(${CMAKE_CURRENT_LIST_DIR}/debian/DocFiles.cmake)
endif()
include(CPack)
