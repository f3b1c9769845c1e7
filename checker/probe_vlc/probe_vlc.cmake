# Makes ${CMAKE_BINARY_DIR}/probe-vlc: libvlccore.so.9 (a copy of the
# system's) and vlc/plugins/ with links to the system plugins a probe needs
# and the refusing access module. Sets TIVORA_PROBE_VLCCORE.
pkg_get_variable(_vlc_plugins vlc-plugin pluginsdir)
if(NOT _vlc_plugins)
  set(_vlc_plugins /usr/lib/${CMAKE_LIBRARY_ARCHITECTURE}/vlc/plugins)
endif()
find_library(_vlccore NAMES vlccore REQUIRED)
get_filename_component(_vlccore_real ${_vlccore} REALPATH)

set(_probe_vlc ${CMAKE_BINARY_DIR}/probe-vlc)
set(_probe_plugins ${_probe_vlc}/vlc/plugins)
set(TIVORA_PROBE_VLC_DIR ${_probe_vlc})
set(TIVORA_PROBE_VLCCORE ${_probe_vlc}/libvlccore.so.9)
# Links from an earlier configuration go (a plugin dropped from the lists
# below must not stay); the refusing module built here stays.
file(GLOB_RECURSE _old LIST_DIRECTORIES false ${_probe_plugins}/*)
foreach(_file ${_old})
  if(IS_SYMLINK ${_file})
    file(REMOVE ${_file})
  endif()
endforeach()
file(MAKE_DIRECTORY ${_probe_plugins}/access)
configure_file(${_vlccore_real} ${TIVORA_PROBE_VLCCORE} COPYONLY)

# Network access modules only: no file, device, capture, disc or share.
set(_access http https tcp udp rtp access_mms avio)
# Whole folders of plugins that only turn bytes into pictures and sound.
set(_folders codec packetizer audio_filter audio_mixer video_chroma spu text_renderer)
# From the rest, one by one: TLS, the XML reader (HLS and DASH), the log on
# the error output (VLC_VERBOSE), the stream filters that only buffer or
# unpack, the dummy and buffer outputs; every demuxer but those that list
# folders, read playlists of more addresses or dump the stream to a file.
set(_single misc/gnutls misc/xml logger/console_logger
    stream_filter/cache_block stream_filter/cache_read stream_filter/prefetch stream_filter/inflate
    stream_filter/skiptags stream_filter/adf stream_filter/hds
    video_output/vdummy video_output/vmem audio_output/adummy audio_output/amem)
foreach(_name ${_access})
  list(APPEND _single access/${_name})
endforeach()
file(GLOB _demuxers RELATIVE ${_vlc_plugins} ${_vlc_plugins}/demux/lib*_plugin.so)
list(REMOVE_ITEM _demuxers demux/libplaylist_plugin.so demux/libdirectory_demux_plugin.so
     demux/libdemuxdump_plugin.so)
foreach(_folder ${_folders})
  file(GLOB _in RELATIVE ${_vlc_plugins} ${_vlc_plugins}/${_folder}/lib*_plugin.so)
  list(APPEND _demuxers ${_in})
endforeach()
foreach(_one ${_single})
  get_filename_component(_dir ${_one} DIRECTORY)
  get_filename_component(_base ${_one} NAME)
  list(APPEND _demuxers ${_dir}/lib${_base}_plugin.so)
endforeach()
foreach(_plugin ${_demuxers})
  if(EXISTS ${_vlc_plugins}/${_plugin})
    get_filename_component(_dir ${_probe_plugins}/${_plugin} DIRECTORY)
    file(MAKE_DIRECTORY ${_dir})
    file(CREATE_LINK ${_vlc_plugins}/${_plugin} ${_probe_plugins}/${_plugin} SYMBOLIC)
  endif()
endforeach()

pkg_check_modules(VLC_PLUGIN REQUIRED IMPORTED_TARGET vlc-plugin)
add_library(tivora_refuse_plugin MODULE ${CMAKE_CURRENT_LIST_DIR}/refuse_local_access.c)
target_link_libraries(tivora_refuse_plugin PRIVATE PkgConfig::VLC_PLUGIN)
set_target_properties(tivora_refuse_plugin PROPERTIES
  PREFIX lib OUTPUT_NAME tivora_refuse_plugin
  LIBRARY_OUTPUT_DIRECTORY ${_probe_plugins}/access)
target_compile_options(tivora_refuse_plugin PRIVATE -Wall -Wextra)

# A plugin cache for the folder, made once the refusing module is there:
# without one every libvlc_new opens each plugin (about 40 ms instead of 2).
# Not for a sanitizer build: the module carries a runtime the generator lacks.
find_program(TIVORA_VLC_CACHE_GEN vlc-cache-gen
             PATHS /usr/lib/${CMAKE_LIBRARY_ARCHITECTURE}/vlc NO_DEFAULT_PATH)
if(TIVORA_VLC_CACHE_GEN AND NOT TIVORA_SANITIZE)
  add_custom_command(TARGET tivora_refuse_plugin POST_BUILD
    COMMAND ${CMAKE_COMMAND} -E env LD_LIBRARY_PATH=${_probe_vlc} ${TIVORA_VLC_CACHE_GEN} ${_probe_plugins}
    VERBATIM)
endif()
