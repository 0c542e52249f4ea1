# The bash completion tools/completion/runmultiproc.bash offers exactly the options of
# runmultiproc --help, and files, folders or nothing for their values, as bash runs it on Tab
# (tests/check-completion.sh): once in a bare bash, once with bash-completion's helpers where
# that package is installed. Each is skipped where bash (or bash-completion) is missing.
if(CMAKE_SYSTEM_NAME STREQUAL "Linux")
    set(RUNMULTIPROC_BASH_COMPLETION "/usr/share/bash-completion/bash_completion" CACHE FILEPATH
        "bash-completion's main script, for the completion's test with its helpers")
    set(check_completion /bin/sh ${CMAKE_CURRENT_LIST_DIR}/check-completion.sh
        $<TARGET_FILE:runmultiproc> ${PROJECT_SOURCE_DIR}/tools/completion/runmultiproc.bash)
    add_test(NAME Completion.MatchesHelp COMMAND ${check_completion})
    add_test(NAME Completion.WithBashCompletion
        COMMAND ${check_completion} ${RUNMULTIPROC_BASH_COMPLETION})
    # The script's exit status when bash, or bash-completion for the second, is missing.
    set_tests_properties(Completion.MatchesHelp Completion.WithBashCompletion
        PROPERTIES SKIP_RETURN_CODE 77)
endif()
