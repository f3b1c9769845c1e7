# bench_serve: the served list of a 100,000-row store, 50 clients at once,
# and import from a local address against the same bytes as a file.
add_executable(bench_serve ${CMAKE_CURRENT_LIST_DIR}/bench_serve.cpp)
target_link_libraries(bench_serve PRIVATE tivora_list_server tivora_import_net tivora_import tivora_store tivora_common)
tivora_warnings(bench_serve)
