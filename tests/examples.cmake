# The antenna example end to end (tests/check-antenna-sweep.sh): runmultiproc runs nec2c behind
# the example's wrapper. Skipped where nec2c is missing, except in CI, which installs it.
if(DEFINED RUNMULTIPROC_ANTENNA_SOLVER_DIR)
    add_test(NAME Example.AntennaSweep
        COMMAND bash ${CMAKE_CURRENT_LIST_DIR}/check-antenna-sweep.sh ${PROJECT_BINARY_DIR}
            $<TARGET_FILE:runmultiproc> ${RUNMULTIPROC_ANTENNA_SOLVER_DIR}
            ${PROJECT_SOURCE_DIR}/examples/antenna)
    set_tests_properties(Example.AntennaSweep PROPERTIES SKIP_RETURN_CODE 77)
endif()
