# bench_db_dump: `tivora-cli db dump` of a 100,000-row store against
# mdb-export on the same file; prints both times and their ratio.
add_executable(bench_db_dump ${CMAKE_CURRENT_LIST_DIR}/bench_db_dump.cpp)
target_compile_definitions(bench_db_dump PRIVATE TIVORA_CLI="$<TARGET_FILE:tivora-cli>")
target_link_libraries(bench_db_dump PRIVATE tivora_bench_support tivora_store tivora_jet tivora_common)
add_dependencies(bench_db_dump tivora-cli)
tivora_warnings(bench_db_dump)
