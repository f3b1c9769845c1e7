# bench_jet_scan: full scan of a large source table file against mdb-export on
# the same file; prints both times, their ratio and the peak memory.
add_executable(bench_jet_scan ${CMAKE_CURRENT_LIST_DIR}/bench_jet_scan.cpp)
target_link_libraries(bench_jet_scan PRIVATE tivora_bench_support tivora_store tivora_jet tivora_common)
tivora_warnings(bench_jet_scan)
