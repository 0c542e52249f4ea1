# Benchmark of the results table: a run's row written and flushed, beside the bare write of its
# bytes, and the read of a run's last output line that --collect makes.
add_executable(results_bench ${CMAKE_CURRENT_LIST_DIR}/ResultsTableBench.cpp)
target_link_libraries(results_bench PRIVATE launcher benchmark::benchmark runmultiproc_warnings)
