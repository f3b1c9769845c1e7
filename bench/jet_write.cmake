# bench_jet_write: builds a 100,000-row source table (appending and
# committing), then deletes 10,000 rows by ID through the index; prints the
# figures and leaves the 100,000-row file for the scan benchmark.
add_executable(bench_jet_write ${CMAKE_CURRENT_LIST_DIR}/bench_jet_write.cpp)
target_link_libraries(bench_jet_write PRIVATE tivora_jet tivora_common)
tivora_warnings(bench_jet_write)
