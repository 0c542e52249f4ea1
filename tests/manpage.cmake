# The manual page docs/runmultiproc.1 stays true to the program: it renders without a warning
# (groff, and man when installed), and its OPTIONS section documents exactly the options of
# runmultiproc --help. Skipped where groff is missing. The check needs a POSIX shell and groff,
# so the Windows build has none.
if(NOT WIN32)
    add_test(NAME ManPage.MatchesHelp
        COMMAND /bin/sh ${CMAKE_CURRENT_LIST_DIR}/check-man-page.sh
            $<TARGET_FILE:runmultiproc> ${CMAKE_CURRENT_LIST_DIR}/../docs/runmultiproc.1)
    # The script's exit status when groff is missing.
    set_tests_properties(ManPage.MatchesHelp PROPERTIES SKIP_RETURN_CODE 77)
endif()
