# bench_groups: a list with group lines and "#"-joined addresses against the
# same sources as plain lines, for the import run and the text export.
add_executable(bench_groups ${CMAKE_CURRENT_LIST_DIR}/bench_groups.cpp)
target_link_libraries(bench_groups PRIVATE tivora_import tivora_export tivora_store tivora_common)
tivora_warnings(bench_groups)
