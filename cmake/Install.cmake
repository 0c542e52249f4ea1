# What `cmake --install` puts where. Three components; the Debian packages follow the first two:
#   runtime      the program, its manual page, its bash completion, the README and the
#                documents of docs/ that it links to
#   development  the parameter-file library, its headers and its CMake package
#   license      LICENSE, which the Debian packages carry as their copyright file instead
# The stand-in solvers are for the tests and the demo only and are installed nowhere.
include(GNUInstallDirs)
include(CMakePackageConfigHelpers)

# OUT takes the content of NEW (which goes) only when it differs, so that an install leaves an
# unchanged OUT alone.
function(runmultiproc_write_if_changed new out)
    execute_process(COMMAND ${CMAKE_COMMAND} -E copy_if_different ${new} ${out})
    file(REMOVE ${new})
endfunction()
# These two write the file OUT from the text file IN at configure time, and again when IN changes.
# OUT is IN with CR LF line ends, for Notepad.
function(runmultiproc_crlf_copy in out)
    file(READ ${in} text)
    string(REPLACE "\n" "\r\n" text "${text}")
    file(WRITE ${out}.new "${text}")
    runmultiproc_write_if_changed(${out}.new ${out})
    set_property(DIRECTORY APPEND PROPERTY CMAKE_CONFIGURE_DEPENDS ${in})
endfunction()
# OUT is IN compressed as Debian wants it: gzip -9n, whose output holds no name and no time, so
# the same IN always gives the same bytes.
function(runmultiproc_gzip in out)
    find_program(RUNMULTIPROC_GZIP gzip)
    if(NOT RUNMULTIPROC_GZIP)
        message(FATAL_ERROR "gzip is needed to compress ${in}")
    endif()
    execute_process(COMMAND ${RUNMULTIPROC_GZIP} -9n -c ${in}
        OUTPUT_FILE ${out}.new RESULT_VARIABLE status)
    if(NOT status EQUAL 0)
        message(FATAL_ERROR "gzip -9n ${in} failed: ${status}")
    endif()
    runmultiproc_write_if_changed(${out}.new ${out})
    set_property(DIRECTORY APPEND PROPERTY CMAKE_CONFIGURE_DEPENDS ${in})
endfunction()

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

file(GLOB runmultiproc_docs CONFIGURE_DEPENDS ${PROJECT_SOURCE_DIR}/docs/*.md)
file(GLOB runmultiproc_figures CONFIGURE_DEPENDS ${PROJECT_SOURCE_DIR}/docs/*.svg)
if(WIN32)
    # Windows users read the README and the licence in Notepad: text files with CR LF line
    # ends, at the top.
    runmultiproc_crlf_copy(${PROJECT_SOURCE_DIR}/README.md ${PROJECT_BINARY_DIR}/README.txt)
    runmultiproc_crlf_copy(${PROJECT_SOURCE_DIR}/LICENSE ${PROJECT_BINARY_DIR}/LICENSE.txt)
    install(FILES ${PROJECT_BINARY_DIR}/README.txt DESTINATION . COMPONENT runtime)
    # The documents the README links to, where its links lead: docs/ beside it.
    foreach(doc IN LISTS runmultiproc_docs)
        get_filename_component(name ${doc} NAME)
        runmultiproc_crlf_copy(${doc} ${PROJECT_BINARY_DIR}/docs/${name})
        install(FILES ${PROJECT_BINARY_DIR}/docs/${name} DESTINATION docs COMPONENT runtime)
    endforeach()
    install(FILES ${runmultiproc_figures} DESTINATION docs COMPONENT runtime)
    install(FILES ${PROJECT_BINARY_DIR}/LICENSE.txt DESTINATION . COMPONENT license)
else()
    # Compressed, as Debian's packages want their manual pages; man reads it so everywhere.
    runmultiproc_gzip(${PROJECT_SOURCE_DIR}/docs/runmultiproc.1
        ${PROJECT_BINARY_DIR}/runmultiproc.1.gz)
    install(FILES ${PROJECT_BINARY_DIR}/runmultiproc.1.gz
        DESTINATION ${CMAKE_INSTALL_MANDIR}/man1 COMPONENT runtime)
    install(FILES ${PROJECT_SOURCE_DIR}/README.md
        DESTINATION ${CMAKE_INSTALL_DOCDIR} COMPONENT runtime)
    # The documents the README links to, where its links lead: docs/ beside it.
    install(FILES ${runmultiproc_docs} ${runmultiproc_figures}
        DESTINATION ${CMAKE_INSTALL_DOCDIR}/docs COMPONENT runtime)
    install(FILES ${PROJECT_SOURCE_DIR}/LICENSE
        DESTINATION ${CMAKE_INSTALL_DOCDIR} COMPONENT license)
endif()

# bash-completion loads the completion from here at the first Tab after the program's name.
if(NOT WIN32)
    install(FILES ${PROJECT_SOURCE_DIR}/tools/completion/runmultiproc.bash
        DESTINATION ${CMAKE_INSTALL_DATADIR}/bash-completion/completions
        RENAME runmultiproc COMPONENT runtime)
endif()
