# bench_check: the check run over local streams (rows per minute, time from
# play to verdict per kind of address) and what 500 probes leave behind.
add_executable(bench_check ${CMAKE_CURRENT_LIST_DIR}/bench_check.cpp
  ${PROJECT_SOURCE_DIR}/tests/checker/stream_fixtures.cpp
  ${PROJECT_SOURCE_DIR}/tests/support/local_http_server.cpp
  ${PROJECT_SOURCE_DIR}/tests/support/loopback_socket.cpp)
target_include_directories(bench_check PRIVATE ${PROJECT_SOURCE_DIR} ${PROJECT_SOURCE_DIR}/tests/checker)
target_link_libraries(bench_check PRIVATE tivora_checker)
tivora_warnings(bench_check)
