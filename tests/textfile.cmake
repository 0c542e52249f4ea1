# tests of textfile/: loading, the line operations and the write-back.
add_executable(textfile_tests
    ${CMAKE_CURRENT_LIST_DIR}/TextFile_test.cpp
)
target_include_directories(textfile_tests PRIVATE ${CMAKE_CURRENT_LIST_DIR}/support)
target_link_libraries(textfile_tests PRIVATE textfile GTest::gtest_main runmultiproc_warnings)
if(NOT WIN32)
    # Replacing files under a size limit and on a full tmpfs, links, owners, FIFOs.
    target_sources(textfile_tests PRIVATE ${CMAKE_CURRENT_LIST_DIR}/TextFileReplacePosix_test.cpp)
else()
    # Replacing files on a full disk, attributes, links; devices and pipes.
    target_sources(textfile_tests PRIVATE ${CMAKE_CURRENT_LIST_DIR}/TextFileReplaceWin32_test.cpp)
endif()
gtest_discover_tests(textfile_tests DISCOVERY_MODE PRE_TEST DISCOVERY_TIMEOUT 120)
