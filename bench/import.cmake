# bench_import: the two import runs on 100,000 rows against the engine's own
# appends plus one reload, and against a bare read plus append.
add_executable(bench_import ${CMAKE_CURRENT_LIST_DIR}/bench_import.cpp)
target_link_libraries(bench_import PRIVATE tivora_import tivora_store tivora_jet tivora_common)
tivora_warnings(bench_import)
