# Run by cmake --install: writes the user service's unit with the paths of
# this install (the prefix is only known now).
set(_root "$ENV{DESTDIR}${CMAKE_INSTALL_PREFIX}")
file(READ "${TIVORA_UNIT_TEMPLATE}" _unit)
string(REPLACE "@TIVORA_CLI_PATH@" "${CMAKE_INSTALL_PREFIX}/${TIVORA_UNIT_BINDIR}/tivora-cli" _unit "${_unit}")
string(REPLACE "@TIVORA_ENV_SAMPLE@" "${CMAKE_INSTALL_PREFIX}/${TIVORA_UNIT_DATADIR}/tivora/tivora-serve.env" _unit "${_unit}")
message(STATUS "Installing: ${_root}/share/systemd/user/tivora-serve.service")
file(WRITE "${_root}/share/systemd/user/tivora-serve.service" "${_unit}")
