# bench_gui: time from start to the window shown, the reload of a
# 100,000-row store into the grid against the bare record-layer read of the
# same store, and the resident memory with those rows loaded.
if(TARGET tivora_app)
  add_executable(bench_gui ${CMAKE_CURRENT_LIST_DIR}/bench_gui.cpp)
  target_link_libraries(bench_gui PRIVATE tivora_app)
  tivora_warnings(bench_gui)
endif()
