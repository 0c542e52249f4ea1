# tests of platform/ and of the stand-in solver in tools/

# The stand-in solver, started through the platform layer (real on Windows, ours elsewhere).
add_executable(platform_tests ${CMAKE_CURRENT_LIST_DIR}/StandInSolver_test.cpp
    ${CMAKE_CURRENT_LIST_DIR}/Placement_test.cpp ${CMAKE_CURRENT_LIST_DIR}/WaitAny_test.cpp
    ${CMAKE_CURRENT_LIST_DIR}/RegularFile_test.cpp ${CMAKE_CURRENT_LIST_DIR}/FileStaging_test.cpp)
target_compile_definitions(platform_tests PRIVATE SOLVER_PATH="$<TARGET_FILE:velmor_tarsin>")
add_dependencies(platform_tests velmor_tarsin velmor_dubrak)

# Helper programs the tests start. Everywhere: one sleeps and exits with a code. On POSIX:
# one reports how it was started (arguments, niceness, open descriptors). On Windows: one
# starts a process of its own, for ending a run's whole tree; one catches console control
# events through the platform layer (and raises them for a copy of itself); one writes to
# its standard handles, for a run's output files; one starts a run as the launcher does and
# is killed while it runs.
add_executable(platform_sleep_exit ${CMAKE_CURRENT_LIST_DIR}/helpers/sleep_exit.cpp)
if(WIN32)
    add_executable(platform_start_child ${CMAKE_CURRENT_LIST_DIR}/helpers/start_child.cpp)
    add_executable(platform_interrupt_probe ${CMAKE_CURRENT_LIST_DIR}/helpers/interrupt_probe.cpp)
    target_link_libraries(platform_interrupt_probe PRIVATE platform)
    add_executable(platform_write_output ${CMAKE_CURRENT_LIST_DIR}/helpers/write_output.cpp)
    add_executable(platform_create_run ${CMAKE_CURRENT_LIST_DIR}/helpers/create_run.cpp)
    target_link_libraries(platform_create_run PRIVATE platform)
    set(platform_helpers platform_sleep_exit platform_start_child platform_interrupt_probe
        platform_write_output platform_create_run)
else()
    add_executable(platform_probe ${CMAKE_CURRENT_LIST_DIR}/helpers/probe.cpp)
    set(platform_helpers platform_sleep_exit platform_probe)
endif()
foreach(helper ${platform_helpers})
    target_compile_features(${helper} PRIVATE cxx_std_17)
    target_link_libraries(${helper} PRIVATE runmultiproc_warnings)
endforeach()
add_dependencies(platform_tests ${platform_helpers})
target_compile_definitions(platform_tests PRIVATE SLEEP_EXIT_PATH="$<TARGET_FILE:platform_sleep_exit>")

if(NOT WIN32)
    target_sources(platform_tests PRIVATE
        ${CMAKE_CURRENT_LIST_DIR}/CommandLine_test.cpp ${CMAKE_CURRENT_LIST_DIR}/KernelPosix_test.cpp
        ${CMAKE_CURRENT_LIST_DIR}/RunControlPosix_test.cpp
        ${CMAKE_CURRENT_LIST_DIR}/SlurmAllocation_test.cpp
        ${CMAKE_CURRENT_LIST_DIR}/AgentMessages_test.cpp
        ${CMAKE_CURRENT_LIST_DIR}/RegularFilePosix_test.cpp
        ${CMAKE_CURRENT_LIST_DIR}/FileStagingPosix_test.cpp)
    target_compile_definitions(platform_tests PRIVATE PROBE_PATH="$<TARGET_FILE:platform_probe>")
    find_package(Threads REQUIRED)
    target_link_libraries(platform_tests PRIVATE Threads::Threads)
endif()

if(WIN32)
    target_sources(platform_tests PRIVATE
        ${CMAKE_CURRENT_LIST_DIR}/InterruptWin32_test.cpp
        ${CMAKE_CURRENT_LIST_DIR}/ErrorTextWin32_test.cpp
        ${CMAKE_CURRENT_LIST_DIR}/HostNameWin32_test.cpp
        ${CMAKE_CURRENT_LIST_DIR}/ProcessorsWin32_test.cpp
        ${CMAKE_CURRENT_LIST_DIR}/RunControlWin32_test.cpp
        ${CMAKE_CURRENT_LIST_DIR}/WaitAnyWin32_test.cpp
        ${CMAKE_CURRENT_LIST_DIR}/RunOutputWin32_test.cpp
        ${CMAKE_CURRENT_LIST_DIR}/FileStagingWin32_test.cpp)
    target_compile_definitions(platform_tests PRIVATE
        START_CHILD_PATH="$<TARGET_FILE:platform_start_child>"
        INTERRUPT_PROBE_PATH="$<TARGET_FILE:platform_interrupt_probe>"
        WRITE_OUTPUT_PATH="$<TARGET_FILE:platform_write_output>"
        CREATE_RUN_PATH="$<TARGET_FILE:platform_create_run>")
endif()

target_include_directories(platform_tests PRIVATE ${CMAKE_CURRENT_LIST_DIR})
target_link_libraries(platform_tests PRIVATE platform GTest::gtest_main runmultiproc_warnings)
gtest_discover_tests(platform_tests DISCOVERY_TIMEOUT 60 PROPERTIES TIMEOUT 120)
