# bench_guide: a generated XMLTV guide of about 150 MB read streaming and
# matched against 1,000 channels, with the peak memory it took; the part a
# served list gives, and the window of programmes the now-on tooltips keep.
add_executable(bench_guide ${CMAKE_CURRENT_LIST_DIR}/bench_guide.cpp)
target_link_libraries(bench_guide PRIVATE tivora_channels tivora_common)
tivora_warnings(bench_guide)
