# What every Debian package carries in /usr/share/doc/<package>/ beside its own files, made at
# configure time:
#   copyright     Debian's machine-readable copyright file, with the notice and the text of
#                 LICENSE (blank lines written " ." as the format wants)
#   changelog.gz  this directory's changelog, kept by hand in Debian's format; Debian takes a
#                 version without a revision for a native package, whose changelog has this name
# Each package's component takes them with EXCLUDE_FROM_ALL: CPack makes a package from its
# component's install, which includes them; a plain `cmake --install` leaves them out, and
# installs LICENSE instead.
set(debian_dir ${PROJECT_BINARY_DIR}/debian)

file(READ ${PROJECT_SOURCE_DIR}/LICENSE license)
if(NOT license MATCHES "(^|\n)Copyright \\([cC]\\) ([^\n]+)\n(.*)$")
    message(FATAL_ERROR "LICENSE has no line 'Copyright (c) <year> <holder>'")
endif()
set(RUNMULTIPROC_COPYRIGHT "${CMAKE_MATCH_2}")
string(STRIP "${CMAKE_MATCH_3}" text)
string(REGEX REPLACE "\n([ \t]*\n)+" "\n.\n" text "${text}")
string(REPLACE "\n" "\n " text "${text}")
set(RUNMULTIPROC_LICENSE_TEXT " ${text}")
configure_file(${CMAKE_CURRENT_LIST_DIR}/copyright.in ${debian_dir}/copyright @ONLY)
set_property(DIRECTORY APPEND PROPERTY CMAKE_CONFIGURE_DEPENDS ${PROJECT_SOURCE_DIR}/LICENSE)

# The packages' version is the project's: the changelog's newest entry must be for it.
set(changelog ${CMAKE_CURRENT_LIST_DIR}/changelog)
file(STRINGS ${changelog} newest LIMIT_COUNT 1)
if(NOT newest MATCHES "^${CPACK_PACKAGE_NAME} \\(([^)]+)\\) ")
    message(FATAL_ERROR "${changelog} does not start with '${CPACK_PACKAGE_NAME} (<version>) ...'")
endif()
if(NOT CMAKE_MATCH_1 STREQUAL PROJECT_VERSION)
    message(FATAL_ERROR "The newest entry of ${changelog} is for ${CMAKE_MATCH_1}, the project is "
                        "${PROJECT_VERSION}: write the entry for ${PROJECT_VERSION} on top.")
endif()
runmultiproc_gzip(${changelog} ${debian_dir}/changelog.gz)

install(FILES ${debian_dir}/copyright ${debian_dir}/changelog.gz
    DESTINATION ${CMAKE_INSTALL_DATAROOTDIR}/doc/${CPACK_DEBIAN_RUNTIME_PACKAGE_NAME}
    COMPONENT runtime EXCLUDE_FROM_ALL)
install(FILES ${debian_dir}/copyright ${debian_dir}/changelog.gz
    DESTINATION ${CMAKE_INSTALL_DATAROOTDIR}/doc/${CPACK_DEBIAN_DEVELOPMENT_PACKAGE_NAME}
    COMPONENT development EXCLUDE_FROM_ALL)
