# bench_store: the record layer against the bare engine on a 100,000-row
# store: the list query, the duplicate filters at 10k and 100k rows, and
# 100,000 appends through one record set.
add_executable(bench_store ${CMAKE_CURRENT_LIST_DIR}/bench_store.cpp)
target_link_libraries(bench_store PRIVATE tivora_store tivora_jet tivora_common)
tivora_warnings(bench_store)
