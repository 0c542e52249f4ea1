# What `cmake --install` puts where. Two components, which the Debian packages follow:
#   runtime      the program, its manual page, its bash completion and the README
#   development  the parameter-file library, its headers and its CMake package
# The stand-in solvers are for the tests and the demo only and are installed nowhere.
include(GNUInstallDirs)
include(CMakePackageConfigHelpers)

install(TARGETS runmultiproc
    RUNTIME DESTINATION ${CMAKE_INSTALL_BINDIR} COMPONENT runtime)

set(RUNMULTIPROC_CMAKE_DIR ${CMAKE_INSTALL_LIBDIR}/cmake/runmultiproc)
install(TARGETS ${TEXTFILE_INSTALLED_TARGET} EXPORT runmultiprocTargets
    ARCHIVE DESTINATION ${CMAKE_INSTALL_LIBDIR} COMPONENT development
    LIBRARY DESTINATION ${CMAKE_INSTALL_LIBDIR} COMPONENT development
    RUNTIME DESTINATION ${CMAKE_INSTALL_BINDIR} COMPONENT development)
install(FILES ${TEXTFILE_PUBLIC_HEADERS}
    DESTINATION ${CMAKE_INSTALL_INCLUDEDIR}/${TEXTFILE_INCLUDE_SUBDIR} COMPONENT development)
install(EXPORT runmultiprocTargets
    NAMESPACE runmultiproc::
    DESTINATION ${RUNMULTIPROC_CMAKE_DIR}
    COMPONENT development)
configure_package_config_file(${PROJECT_SOURCE_DIR}/cmake/runmultiprocConfig.cmake.in
    ${PROJECT_BINARY_DIR}/runmultiprocConfig.cmake
    INSTALL_DESTINATION ${RUNMULTIPROC_CMAKE_DIR})
# 0.x versions promise nothing to each other; from 1.0 on, the same major version is
# compatible.
if(PROJECT_VERSION_MAJOR EQUAL 0)
    set(compatibility SameMinorVersion)
else()
    set(compatibility SameMajorVersion)
endif()
write_basic_package_version_file(${PROJECT_BINARY_DIR}/runmultiprocConfigVersion.cmake
    COMPATIBILITY ${compatibility})
install(FILES
    ${PROJECT_BINARY_DIR}/runmultiprocConfig.cmake
    ${PROJECT_BINARY_DIR}/runmultiprocConfigVersion.cmake
    DESTINATION ${RUNMULTIPROC_CMAKE_DIR} COMPONENT development)

if(WIN32)
    # Windows users read the README in Notepad: a text file with CR LF line ends, at the top.
    set(readme_txt ${PROJECT_BINARY_DIR}/README.txt)
    file(READ ${PROJECT_SOURCE_DIR}/README.md readme)
    string(REPLACE "\n" "\r\n" readme "${readme}")
    file(WRITE ${readme_txt}.new "${readme}")
    execute_process(COMMAND ${CMAKE_COMMAND} -E copy_if_different ${readme_txt}.new ${readme_txt})
    set_property(DIRECTORY APPEND PROPERTY CMAKE_CONFIGURE_DEPENDS ${PROJECT_SOURCE_DIR}/README.md)
    install(FILES ${readme_txt} DESTINATION . COMPONENT runtime)
else()
    install(FILES ${PROJECT_SOURCE_DIR}/docs/runmultiproc.1
        DESTINATION ${CMAKE_INSTALL_MANDIR}/man1 COMPONENT runtime)
    install(FILES ${PROJECT_SOURCE_DIR}/README.md
        DESTINATION ${CMAKE_INSTALL_DOCDIR} COMPONENT runtime)
endif()

# bash-completion loads the completion from here at the first Tab after the program's name.
if(NOT WIN32)
    install(FILES ${PROJECT_SOURCE_DIR}/tools/completion/runmultiproc.bash
        DESTINATION ${CMAKE_INSTALL_DATADIR}/bash-completion/completions
        RENAME runmultiproc COMPONENT runtime)
endif()
