# Run by cpack on the staged files of the Debian packages before it packs them: strips them as
# Debian's own package builds do (dh_strip), so that they carry no debugging data (the Debian
# build flags include -g) and no compiler notes. Programs lose their symbols, shared libraries
# those they do not export, static libraries their debugging data; all lose their .comment and
# .note sections, and archives get deterministic headers.
set(strip "${CPACK_RUNMULTIPROC_STRIP}")
if(NOT strip)
    message(FATAL_ERROR "No strip program was found when the build was configured")
endif()
set(sections --remove-section=.comment --remove-section=.note)
file(GLOB_RECURSE staged LIST_DIRECTORIES false "${CPACK_TEMPORARY_DIRECTORY}/*")
foreach(file IN LISTS staged)
    if(IS_SYMLINK "${file}")
        continue()
    endif()
    file(READ "${file}" magic LIMIT 8 HEX)
    if(magic STREQUAL "213c617263683e0a")  # "!<arch>\n"
        set(args --strip-debug ${sections} --enable-deterministic-archives)
    elseif(NOT magic MATCHES "^7f454c46")  # not ELF
        continue()
    elseif(file MATCHES "\\.so(\\.[0-9]+)*$")
        set(args --strip-unneeded ${sections})
    else()
        set(args ${sections})
    endif()
    execute_process(COMMAND "${strip}" ${args} "${file}"
        RESULT_VARIABLE status ERROR_VARIABLE errors)
    if(NOT status EQUAL 0)
        message(FATAL_ERROR "${strip} ${args} ${file} failed: ${errors}")
    endif()
endforeach()
