# tests of the typed values of textfile/: reading, classifying, setting and inserting values.
add_executable(textfile_values_tests
    ${CMAKE_CURRENT_LIST_DIR}/TextFileRead_test.cpp
    ${CMAKE_CURRENT_LIST_DIR}/TextFileWrite_test.cpp
)
target_include_directories(textfile_values_tests PRIVATE ${CMAKE_CURRENT_LIST_DIR}/support)
target_link_libraries(textfile_values_tests PRIVATE textfile GTest::gtest_main runmultiproc_warnings)
gtest_discover_tests(textfile_values_tests DISCOVERY_MODE PRE_TEST DISCOVERY_TIMEOUT 120)
