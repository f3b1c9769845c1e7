# bench_channels: the channel of 100,000 sources, as the ranking and the
# duplicate-channel filter work it out.
add_executable(bench_channels ${CMAKE_CURRENT_LIST_DIR}/bench_channels.cpp)
target_link_libraries(bench_channels PRIVATE tivora_channels tivora_common)
tivora_warnings(bench_channels)
