# The antenna example end to end (tests/check-antenna-sweep.sh): runmultiproc runs nec2c behind
# the example's wrapper. Skipped where nec2c is missing, except in CI, which installs it.
if(DEFINED RUNMULTIPROC_ANTENNA_SOLVER_DIR)
    add_test(NAME Example.AntennaSweep
        COMMAND bash ${CMAKE_CURRENT_LIST_DIR}/check-antenna-sweep.sh ${PROJECT_BINARY_DIR}
            $<TARGET_FILE:runmultiproc> ${RUNMULTIPROC_ANTENNA_SOLVER_DIR}
            ${PROJECT_SOURCE_DIR}/examples/antenna)
    set_tests_properties(Example.AntennaSweep PROPERTIES SKIP_RETURN_CODE 77)
endif()

# The demo's table of solver runs, for clock readings with zeros in every place and more
# (tests/DemoTable_test.cmake); the demo itself is run by scripts/test-all.sh, as the README
# gives it.
add_test(NAME Example.DemoTable COMMAND ${CMAKE_COMMAND} -P ${CMAKE_CURRENT_LIST_DIR}/DemoTable_test.cmake)
