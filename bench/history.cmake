# bench_history: the check history's cost per verdict, the reload with the
# stability column over 100,000 sources with 30 checks each, and the size
# of the sidecar that holds them.
# The grid's side lives in listview/, which only a build with the program has.
if(TARGET tivora_listview)
  add_executable(bench_history ${CMAKE_CURRENT_LIST_DIR}/bench_history.cpp)
  target_link_libraries(bench_history PRIVATE tivora_listview tivora_store tivora_common)
  tivora_warnings(bench_history)
endif()
