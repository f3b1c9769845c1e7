# Helpers the benches share: timing another program, and the large Jet file
# the read benches build when there is none.
add_library(tivora_bench_support STATIC
  ${CMAKE_CURRENT_LIST_DIR}/timed_run.cpp
  ${CMAKE_CURRENT_LIST_DIR}/bench_jet_file.cpp
  ${PROJECT_SOURCE_DIR}/tests/jet_read/jet_file_builder.cpp)
target_include_directories(tivora_bench_support PUBLIC ${PROJECT_SOURCE_DIR})
target_link_libraries(tivora_bench_support PUBLIC tivora_jet tivora_common)
tivora_warnings(tivora_bench_support)
