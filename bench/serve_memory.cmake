# bench_serve_memory: the companion's peak memory serving a 256,000-row
# store to ten clients while rows are appended.
add_executable(bench_serve_memory ${CMAKE_CURRENT_LIST_DIR}/bench_serve_memory.cpp)
target_link_libraries(bench_serve_memory PRIVATE tivora_import_net tivora_store tivora_common)
target_compile_definitions(bench_serve_memory PRIVATE TIVORA_CLI="$<TARGET_FILE:tivora-cli>")
add_dependencies(bench_serve_memory tivora-cli)
tivora_warnings(bench_serve_memory)
