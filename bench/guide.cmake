# bench_guide: a generated XMLTV guide of about 150 MB with 1,000 channels:
# read and matched, cut for 1,000 channels, served as /epg.xml(.gz) by the
# companion, fetched from a local server, and the window of programmes the
# now-on tooltips keep; time and peak memory of each.
add_executable(bench_guide ${CMAKE_CURRENT_LIST_DIR}/bench_guide.cpp)
target_link_libraries(bench_guide PRIVATE tivora_channels tivora_import_net tivora_store tivora_common PkgConfig::MHD)
target_compile_definitions(bench_guide PRIVATE TIVORA_CLI="$<TARGET_FILE:tivora-cli>")
add_dependencies(bench_guide tivora-cli)
tivora_warnings(bench_guide)
