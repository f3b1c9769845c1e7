# bench_playlist: a 100,000-entry playlist import against the text import of
# the same entries.
add_executable(bench_playlist ${CMAKE_CURRENT_LIST_DIR}/bench_playlist.cpp)
target_link_libraries(bench_playlist PRIVATE tivora_import tivora_store tivora_common)
tivora_warnings(bench_playlist)

# bench_playlist_attributes: a 20,000-entry playlist with attributes and
# option lines against the same entries without them.
add_executable(bench_playlist_attributes ${CMAKE_CURRENT_LIST_DIR}/bench_playlist_attributes.cpp)
target_link_libraries(bench_playlist_attributes PRIVATE tivora_import tivora_store tivora_common)
tivora_warnings(bench_playlist_attributes)
