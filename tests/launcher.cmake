# tests of launcher/: job records and lists, the wavelength list, and the whole program
# run for real with the stand-in solver.
add_executable(launcher_tests
    ${CMAKE_CURRENT_LIST_DIR}/JobList_test.cpp
    ${CMAKE_CURRENT_LIST_DIR}/JobLog_test.cpp
    ${CMAKE_CURRENT_LIST_DIR}/WavelengthList_test.cpp
    ${CMAKE_CURRENT_LIST_DIR}/RunMultiProc_test.cpp
    ${CMAKE_CURRENT_LIST_DIR}/SolverInput_test.cpp
    ${CMAKE_CURRENT_LIST_DIR}/FaultTable_test.cpp
    ${CMAKE_CURRENT_LIST_DIR}/RunMultiProcOptions_test.cpp
    ${CMAKE_CURRENT_LIST_DIR}/Options_test.cpp
    ${CMAKE_CURRENT_LIST_DIR}/Progress_test.cpp
    ${CMAKE_CURRENT_LIST_DIR}/ResumeAfterKill_test.cpp
    ${CMAKE_CURRENT_LIST_DIR}/OutputAndProgress_test.cpp
    ${CMAKE_CURRENT_LIST_DIR}/NonRegularFiles_test.cpp
    ${CMAKE_CURRENT_LIST_DIR}/Placeholders_test.cpp
    ${CMAKE_CURRENT_LIST_DIR}/CommandLineText_test.cpp
    ${CMAKE_CURRENT_LIST_DIR}/RunDirs_test.cpp
    ${CMAKE_CURRENT_LIST_DIR}/ResultsTable_test.cpp
    ${CMAKE_CURRENT_LIST_DIR}/SweepTable_test.cpp
    ${CMAKE_CURRENT_LIST_DIR}/Sweep_test.cpp
)
# The helper that writes the argv it was given, for command lines that must read back exactly.
add_executable(launcher_print_args ${CMAKE_CURRENT_LIST_DIR}/helpers/print_args.cpp)
target_compile_features(launcher_print_args PRIVATE cxx_std_17)
target_link_libraries(launcher_print_args PRIVATE runmultiproc_warnings)
if(NOT WIN32)
    # Affinity masks, descriptors and zombies are Linux matters.
    target_sources(launcher_tests PRIVATE ${CMAKE_CURRENT_LIST_DIR}/RunMultiProcLinux_test.cpp
        ${CMAKE_CURRENT_LIST_DIR}/FaultTablePosix_test.cpp
        ${CMAKE_CURRENT_LIST_DIR}/SolverInputPosix_test.cpp
        ${CMAKE_CURRENT_LIST_DIR}/RunDirsPosix_test.cpp
        ${CMAKE_CURRENT_LIST_DIR}/JobLogPosix_test.cpp
        ${CMAKE_CURRENT_LIST_DIR}/NonRegularFilesPosix_test.cpp
        ${CMAKE_CURRENT_LIST_DIR}/ResourceLimitsPosix_test.cpp
        ${CMAKE_CURRENT_LIST_DIR}/InterruptPosix_test.cpp
        ${CMAKE_CURRENT_LIST_DIR}/ProgressTerminalPosix_test.cpp
        ${CMAKE_CURRENT_LIST_DIR}/AgentConnectionPosix_test.cpp
        ${CMAKE_CURRENT_LIST_DIR}/SlurmSteps_test.cpp
        ${CMAKE_CURRENT_LIST_DIR}/SlurmAgents_test.cpp
        ${CMAKE_CURRENT_LIST_DIR}/SlurmStepRoles_test.cpp)
else()
    # CR LF parameter files, the '\' path, a console of its own per solver.
    target_sources(launcher_tests PRIVATE ${CMAKE_CURRENT_LIST_DIR}/RunMultiProcWin32_test.cpp
        ${CMAKE_CURRENT_LIST_DIR}/InterruptLauncherWin32_test.cpp
        ${CMAKE_CURRENT_LIST_DIR}/CmdSolverWin32_test.cpp)
    # The batch-file solver's shim from examples/cmd-solver.
    target_compile_definitions(launcher_tests PRIVATE
        CMD_SOLVER_SHIM="$<TARGET_FILE:cmd_solver_shim>")
    add_dependencies(launcher_tests cmd_solver_shim)
    # The helper that raises a Ctrl-C from a console of its own.
    target_compile_definitions(launcher_tests PRIVATE
        INTERRUPT_PROBE_PATH="$<TARGET_FILE:platform_interrupt_probe>")
    add_dependencies(launcher_tests platform_interrupt_probe)
endif()
target_link_libraries(launcher_tests PRIVATE launcher GTest::gtest_main runmultiproc_warnings)
target_compile_definitions(launcher_tests PRIVATE
    RUNMULTIPROC_EXE="$<TARGET_FILE:runmultiproc>"
    SOLVER_DIR="$<TARGET_FILE_DIR:velmor_tarsin>"
    RUNMULTIPROC_VERSION="${PROJECT_VERSION}"
    PRINT_ARGS_PATH="$<TARGET_FILE:launcher_print_args>")
add_dependencies(launcher_tests runmultiproc velmor_tarsin velmor_dubrak launcher_print_args)
if(NOT WIN32)
    # The cluster document's batch script under a real Slurm, cut by its time limit and submitted again
    # too (tests/check-batch-recipe.sh); skipped where no Slurm answers.
    add_test(NAME Slurm.BatchRecipe
        COMMAND bash ${CMAKE_CURRENT_LIST_DIR}/check-batch-recipe.sh ${PROJECT_BINARY_DIR}
            $<TARGET_FILE:runmultiproc> $<TARGET_FILE_DIR:velmor_tarsin> ${PROJECT_SOURCE_DIR}/docs/cluster.md)
    set_tests_properties(Slurm.BatchRecipe PROPERTIES SKIP_RETURN_CODE 77 TIMEOUT 900)
endif()
# A run left behind keeps a test waiting for it: the time-out turns that into a failure.
gtest_discover_tests(launcher_tests DISCOVERY_MODE PRE_TEST DISCOVERY_TIMEOUT 120
    PROPERTIES TIMEOUT 600)

if(NOT WIN32)
    # Tests that change the local Slurm of scripts/slurm-local.sh under a sweep (a node stopped,
    # the steps a job may make): each runs with nothing else running, and on any other Slurm
    # they skip.
    add_executable(slurm_serial_tests ${CMAKE_CURRENT_LIST_DIR}/SlurmSerial_test.cpp)
    target_link_libraries(slurm_serial_tests PRIVATE launcher GTest::gtest_main runmultiproc_warnings)
    target_compile_definitions(slurm_serial_tests PRIVATE
        RUNMULTIPROC_EXE="$<TARGET_FILE:runmultiproc>"
        SOLVER_DIR="$<TARGET_FILE_DIR:velmor_tarsin>"
        SLURM_LOCAL_SH="${PROJECT_SOURCE_DIR}/scripts/slurm-local.sh")
    add_dependencies(slurm_serial_tests runmultiproc velmor_tarsin)
    gtest_discover_tests(slurm_serial_tests DISCOVERY_MODE PRE_TEST DISCOVERY_TIMEOUT 120
        PROPERTIES RUN_SERIAL TRUE TIMEOUT 600)
endif()

# The scheduler alone, played by a fake runner on a fake clock (tests/FakeRunner.h): no
# process is started and no real time passes.
add_executable(scheduler_tests ${CMAKE_CURRENT_LIST_DIR}/Scheduler_test.cpp)
target_link_libraries(scheduler_tests PRIVATE launcher GTest::gtest_main runmultiproc_warnings)
gtest_discover_tests(scheduler_tests DISCOVERY_MODE PRE_TEST DISCOVERY_TIMEOUT 120)
