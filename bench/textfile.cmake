# benchmarks of textfile/: load, change one value and write back a 17 MB parameter file,
# beside the plain standard-library equivalent. Peak memory: textfile_memory.sh.
add_executable(textfile_bench ${CMAKE_CURRENT_LIST_DIR}/TextFileBench.cpp)
target_link_libraries(textfile_bench PRIVATE textfile benchmark::benchmark runmultiproc_warnings)
