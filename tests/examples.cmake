# The antenna example end to end (tests/check-antenna-sweep.sh): runmultiproc runs nec2c, each
# run in a folder of its own. Its script needs a POSIX shell, as the example's does. Skipped where
# nec2c is missing, except in CI, which installs it.
if(NOT WIN32)
    add_test(NAME Example.AntennaSweep
        COMMAND bash ${CMAKE_CURRENT_LIST_DIR}/check-antenna-sweep.sh ${PROJECT_BINARY_DIR}
            $<TARGET_FILE:runmultiproc> ${PROJECT_SOURCE_DIR}/examples/antenna)
    set_tests_properties(Example.AntennaSweep PROPERTIES SKIP_RETURN_CODE 77)
endif()

# The demo's table of solver runs, for clock readings with zeros in every place and more
# (tests/DemoTable_test.cmake); the demo itself is run by scripts/test-all.sh, as the README
# gives it.
add_test(NAME Example.DemoTable COMMAND ${CMAKE_COMMAND} -P ${CMAKE_CURRENT_LIST_DIR}/DemoTable_test.cmake)
