# tests of classlib/: strings, the string array and its allocation seam, buffered files.
add_executable(classlib_tests
    ${CMAKE_CURRENT_LIST_DIR}/CString_test.cpp
    ${CMAKE_CURRENT_LIST_DIR}/CStringArray_test.cpp
    ${CMAKE_CURRENT_LIST_DIR}/StdioFile_test.cpp
)
target_include_directories(classlib_tests PRIVATE ${CMAKE_CURRENT_LIST_DIR}/support)
target_link_libraries(classlib_tests PRIVATE classlib GTest::gtest_main runmultiproc_warnings)
gtest_discover_tests(classlib_tests DISCOVERY_MODE PRE_TEST DISCOVERY_TIMEOUT 120)

if(WIN32)
    # The Win32 file backend: share modes, failure causes, CR LF text mode.
    target_sources(classlib_tests PRIVATE ${CMAKE_CURRENT_LIST_DIR}/FileBackendWin32_test.cpp)
endif()
