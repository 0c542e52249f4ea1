# The demo's table of solver runs (examples/sweep/DemoTable.cmake) for clock readings of every
# shape a machine gives: zeros in every place of a start, starts of different lengths, readings
# that floating point cannot tell apart, and times too wide for their column.
#   cmake -P DemoTable_test.cmake
include("${CMAKE_CURRENT_LIST_DIR}/../examples/sweep/DemoTable.cmake")

set(failures 0)
# check(<name> ROWS <row>... EXPECT <line>...)
function(check name)
    cmake_parse_arguments(PARSE_ARGV 1 arg "" "" "ROWS;EXPECT")
    demo_table(got ${arg_ROWS})
    if(NOT "${got}" STREQUAL "${arg_EXPECT}")
        string(REPLACE ";" "\n" got "${got}")
        string(REPLACE ";" "\n" want "${arg_EXPECT}")
        message(SEND_ERROR "${name}:\n-- got:\n${got}\n-- expected:\n${want}")
    endif()
endfunction()

# A machine up between 5,000 and 5,100 seconds: a zero right after the first digit.
check("zero after the first digit"
    ROWS "5077510000075|5078310000075|s 2" "5077460000075|5078260000075|s 1"
         "5077560000075|5078360000075|s 3"
    EXPECT "       0    800   s 1" "      50    850   s 2" "     100    900   s 3")
# Zeros in every place of a start: the boot itself, and a reading with one non-zero digit.
check("zeros in every place"
    ROWS "0|1000000000|at boot" "50000000|10000000000|later"
    EXPECT "       0   1000   at boot" "      50  10000   later")
check("zeros in every place but the first, 19 digits"
    ROWS "1000000000000000000|1000000000800000000|a" "1000000001000000000|1000000010000000000|b"
    EXPECT "       0    800   a" "    1000  10000   b")
# Sorted as numbers, not as text: "999..." comes after "1000..." in text order.
check("starts of different lengths"
    ROWS "1000000000|1900000000|second" "999999999|1799999999|first"
    EXPECT "       0    800   first" "       0    900   second")
# Floating point rounds both to the same value; the table still orders them exactly.
check("starts closer than a double can tell"
    ROWS "9000000000000000002|9000000000800000002|b" "9000000000000000001|9000000000800000001|a"
    EXPECT "       0    800   a" "       0    800   b")
# A run that ended more than 999,999 ms after the first start fills its column and more.
check("times wider than the column"
    ROWS "100|1234567000100|long" "200|300|short"
    EXPECT "       0 1234567   long" "       0      0   short")
check("a command line with blanks and a bar"
    ROWS "7|8|solver 0.400000 0 -1 | tee"
    EXPECT "       0      0   solver 0.400000 0 -1 | tee")
check("no runs" ROWS EXPECT)
