# The documents' links (tests/check-doc-links.sh): every relative link of README.md and docs/
# leads to a file, and every anchor to a heading; and the check itself on documents whose every
# link is known. Both need bash, so the Windows build has neither.
if(NOT WIN32)
    add_test(NAME Docs.LinksResolve
        COMMAND bash ${CMAKE_CURRENT_LIST_DIR}/check-doc-links.sh ${PROJECT_SOURCE_DIR})
    add_test(NAME Docs.LinkCheckNamesBrokenLinks
        COMMAND bash ${CMAKE_CURRENT_LIST_DIR}/check-doc-links-selftest.sh)
endif()
