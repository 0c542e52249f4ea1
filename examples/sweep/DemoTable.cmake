# The demo's table of solver runs, one line per run in the order they started:
#
#   demo_table(<out-var> <row>...)
#
# Each row is "<start_ns>|<end_ns>|<command line>", in any order, with the clock readings the
# stand-in solver wrote. <out-var> receives the lines, times in milliseconds after the first
# start, each right-aligned in six columns (wider numbers are printed whole).

# Pads TEXT on the left with PAD to WIDTH characters; text already that wide stays as it is.
function(demo_pad_left out_var text pad width)
    string(LENGTH "${text}" length)
    if(length LESS width)
        math(EXPR missing "${width} - ${length}")
        string(REPEAT "${pad}" ${missing} padding)
        set(text "${padding}${text}")
    endif()
    set(${out_var} "${text}" PARENT_SCOPE)
endfunction()

function(demo_table out_var)
    # Sorted by a zero-padded copy of the start, so that text order is number order; the start
    # itself travels in the row unchanged, so nothing has to strip the padding off again.
    set(keyed "")
    set(first_start "")
    foreach(row IN LISTS ARGN)
        string(REPLACE "|" ";" fields "${row}")
        list(GET fields 0 start)
        if(NOT start MATCHES "^[0-9]+$")
            message(FATAL_ERROR "demo_table: the start of '${row}' is not a number")
        endif()
        # Comparing the padded texts, not the numbers: if() compares as floating point, which
        # cannot tell apart two clock readings of 17 or more digits that are close.
        demo_pad_left(key "${start}" "0" 20)
        if(first_start STREQUAL "" OR key STRLESS first_key)
            set(first_start "${start}")
            set(first_key "${key}")
        endif()
        list(APPEND keyed "${key}|${row}")
    endforeach()
    list(SORT keyed)

    set(lines "")
    foreach(row IN LISTS keyed)
        string(REPLACE "|" ";" fields "${row}")
        list(GET fields 1 start)
        list(GET fields 2 end)
        list(SUBLIST fields 3 -1 cmdline)
        string(REPLACE ";" "|" cmdline "${cmdline}")
        math(EXPR started_ms "(${start} - ${first_start}) / 1000000")
        math(EXPR ended_ms "(${end} - ${first_start}) / 1000000")
        demo_pad_left(started_ms "${started_ms}" " " 6)
        demo_pad_left(ended_ms "${ended_ms}" " " 6)
        list(APPEND lines "  ${started_ms} ${ended_ms}   ${cmdline}")
    endforeach()
    set(${out_var} "${lines}" PARENT_SCOPE)
endfunction()
