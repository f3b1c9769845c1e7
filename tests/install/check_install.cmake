# cmake -DBUILD_DIR=... -DPREFIX=... -P check_install.cmake
file(REMOVE_RECURSE ${PREFIX})
execute_process(COMMAND ${CMAKE_COMMAND} --install ${BUILD_DIR} --prefix ${PREFIX}
                RESULT_VARIABLE result OUTPUT_QUIET)
if(NOT result EQUAL 0)
  message(FATAL_ERROR "cmake --install failed: ${result}")
endif()

set(expected
  bin/tivora
  bin/tivora-cli
  share/applications/tivora.desktop
  share/systemd/user/tivora-serve.service
  share/tivora/tivora-serve.env
  share/icons/hicolor/scalable/apps/tivora.svg)
foreach(size 16 24 32 48 64 128 256)
  list(APPEND expected share/icons/hicolor/${size}x${size}/apps/tivora.png)
endforeach()
file(GLOB_RECURSE found RELATIVE ${PREFIX} ${PREFIX}/*)
# The probe's libvlccore and plugin folder: checked below, not listed.
list(FILTER found EXCLUDE REGEX "^lib[^/]*(/[^/]+)?/tivora/")
list(SORT found)
list(SORT expected)
if(NOT found STREQUAL expected)
  message(FATAL_ERROR "installed:\n${found}\nexpected:\n${expected}")
endif()
foreach(program tivora tivora-cli)
  execute_process(COMMAND test -x ${PREFIX}/bin/${program} RESULT_VARIABLE result)
  if(NOT result EQUAL 0)
    message(FATAL_ERROR "bin/${program} is not executable")
  endif()
endforeach()

set(entry ${PREFIX}/share/applications/tivora.desktop)
file(READ ${entry} text)
# Whole lines, matched with the newline in front (the file's first line is
# the group header).
foreach(want "Name=Tivora" "Exec=tivora" "Icon=tivora" "Categories=AudioVideo\\;Video\\;TV\\;"
        "Name\\[zh_CN\\]=[^\n]+" "Comment=[^\n]+")
  if(NOT text MATCHES "\n${want}\n")
    message(FATAL_ERROR "the desktop entry lacks a line ${want}")
  endif()
endforeach()

find_program(VALIDATE desktop-file-validate)
if(NOT VALIDATE)
  message(FATAL_ERROR "desktop-file-validate is missing (scripts/setup installs desktop-file-utils)")
endif()
execute_process(COMMAND ${VALIDATE} ${entry} RESULT_VARIABLE result OUTPUT_VARIABLE out ERROR_VARIABLE out)
if(NOT result EQUAL 0 OR NOT out STREQUAL "")
  message(FATAL_ERROR "desktop-file-validate: ${out}")
endif()

# The user service: a unit systemd takes as it stands, running the
# installed companion's serve.
set(unit ${PREFIX}/share/systemd/user/tivora-serve.service)
file(READ ${unit} text)
if(NOT text MATCHES "\nExecStart=${PREFIX}/bin/tivora-cli serve " OR NOT text MATCHES "\nRestart=on-failure\n")
  message(FATAL_ERROR "the user unit does not run ${PREFIX}/bin/tivora-cli serve with restarts")
endif()
find_program(ANALYZE systemd-analyze)
if(NOT ANALYZE)
  message(FATAL_ERROR "systemd-analyze is missing (scripts/setup installs systemd)")
endif()
# The user manager's checks need a runtime folder of the user's own.
set(runtime ${PREFIX}/../runtime)
file(REMOVE_RECURSE ${runtime})
file(MAKE_DIRECTORY ${runtime})
file(CHMOD ${runtime} PERMISSIONS OWNER_READ OWNER_WRITE OWNER_EXECUTE)
# Notes about the machine's other user units (sockets the container may not
# start) are not this unit's.
execute_process(COMMAND ${CMAKE_COMMAND} -E env XDG_RUNTIME_DIR=${runtime} ${ANALYZE} --user verify
                        --recursive-errors=no ${unit}
                RESULT_VARIABLE result OUTPUT_VARIABLE out ERROR_VARIABLE out)
if(NOT result EQUAL 0 OR out MATCHES "tivora-serve")
  message(FATAL_ERROR "systemd-analyze --user verify: ${result} ${out}")
endif()

# The probe's own libvlccore, its refusing module and no file access.
file(GLOB_RECURSE probe_core ${PREFIX}/lib*/tivora/libvlccore.so.9)
file(GLOB_RECURSE probe_refuse ${PREFIX}/lib*/tivora/vlc/plugins/access/libtivora_refuse_plugin.so)
file(GLOB_RECURSE probe_file ${PREFIX}/lib*/tivora/vlc/plugins/access/libfilesystem_plugin.so)
if(NOT probe_core OR NOT probe_refuse OR probe_file)
  message(FATAL_ERROR "the probe's libvlc folder is not installed as it should be")
endif()
execute_process(COMMAND ldd ${PREFIX}/bin/tivora-cli OUTPUT_VARIABLE linked)
if(NOT linked MATCHES "libvlccore.so.9 => ${PREFIX}/[^ ]*/tivora/libvlccore.so.9")
  message(FATAL_ERROR "the installed tivora-cli does not run on the probe's libvlccore:\n${linked}")
endif()

# The installed command-line companion runs from its new place.
execute_process(COMMAND ${PREFIX}/bin/tivora-cli --help RESULT_VARIABLE result OUTPUT_QUIET ERROR_QUIET)
if(NOT result EQUAL 0)
  message(FATAL_ERROR "the installed tivora-cli does not run: ${result}")
endif()
