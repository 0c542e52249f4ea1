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
    # The Win32 file backend: share modes, failure causes, CR LF text mode, only regular files,
    # replacing a file's content; a helper that is ended in the middle of a write-back.
    target_sources(classlib_tests PRIVATE ${CMAKE_CURRENT_LIST_DIR}/FileBackendWin32_test.cpp)
    add_executable(classlib_replace_and_wait ${CMAKE_CURRENT_LIST_DIR}/helpers/replace_and_wait.cpp)
    target_link_libraries(classlib_replace_and_wait PRIVATE classlib runmultiproc_warnings)
    target_compile_definitions(classlib_tests PRIVATE
        REPLACE_AND_WAIT_PATH="$<TARGET_FILE:classlib_replace_and_wait>")
    add_dependencies(classlib_tests classlib_replace_and_wait)
endif()
