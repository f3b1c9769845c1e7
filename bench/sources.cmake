# bench_sources: times `tivora-cli sources` and the in-process parse on a
# generated list of about 100,000 lines.
add_executable(bench_sources ${CMAKE_CURRENT_LIST_DIR}/bench_sources.cpp)
target_link_libraries(bench_sources PRIVATE tivora_bench_support tivora_import tivora_common)
target_compile_definitions(bench_sources PRIVATE TIVORA_CLI="$<TARGET_FILE:tivora-cli>")
add_dependencies(bench_sources tivora-cli)
tivora_warnings(bench_sources)
