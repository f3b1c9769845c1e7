# bench_export: the text and .KVB exports of 100,000 grid rows, the text
# export's peak memory, the longest wait of a grid reader meanwhile, and
# `tivora-cli db append` of the same rows for comparison.
if(TARGET tivora_export_jobs)
  add_executable(bench_export ${CMAKE_CURRENT_LIST_DIR}/bench_export.cpp)
  target_link_libraries(bench_export PRIVATE tivora_export_jobs tivora_export tivora_listview tivora_store)
  target_compile_definitions(bench_export PRIVATE TIVORA_CLI="$<TARGET_FILE:tivora-cli>")
  add_dependencies(bench_export tivora-cli)
  tivora_warnings(bench_export)
endif()
