# Builds libmodbus 3.1.6 as a static library from the Debian source package
# that tools/install_deps.sh unpacks (dpkg-source applies debian/patches, the
# security fixes among them, while it unpacks).  Only the TCP client parts are
# compiled; config.h and modbus-version.h are generated here, as the
# package's configure script would.
set(LIBMODBUS_SOURCE_DIR ${PROJECT_SOURCE_DIR}/build/_sources/libmodbus-3.1.6
    CACHE PATH "Unpacked libmodbus source package")
set(_modbus_src ${LIBMODBUS_SOURCE_DIR}/src)
if(NOT EXISTS ${_modbus_src}/modbus.c)
  message(FATAL_ERROR "libmodbus sources not found in ${LIBMODBUS_SOURCE_DIR}: run tools/install_deps.sh")
endif()
# The unpacked tree records the patches dpkg-source applied; an unpatched
# tree would build the library without its security fixes.
if(NOT EXISTS ${LIBMODBUS_SOURCE_DIR}/.pc/applied-patches)
  message(FATAL_ERROR "${LIBMODBUS_SOURCE_DIR} has no applied debian/patches: unpack it with apt-get source")
endif()
file(STRINGS ${LIBMODBUS_SOURCE_DIR}/.pc/applied-patches _applied)
file(STRINGS ${LIBMODBUS_SOURCE_DIR}/debian/patches/series _series REGEX "^[^#]")
foreach(_patch IN LISTS _series)
  string(STRIP "${_patch}" _patch)
  if(_patch AND NOT _patch IN_LIST _applied)
    message(FATAL_ERROR "libmodbus patch ${_patch} is not applied in ${LIBMODBUS_SOURCE_DIR}")
  endif()
endforeach()

set(_modbus_gen ${CMAKE_BINARY_DIR}/libmodbus-generated)
set(LIBMODBUS_VERSION_MAJOR 3)
set(LIBMODBUS_VERSION_MINOR 1)
set(LIBMODBUS_VERSION_MICRO 6)
set(LIBMODBUS_VERSION 3.1.6)
configure_file(${_modbus_src}/modbus-version.h.in ${_modbus_gen}/modbus-version.h @ONLY)
# MinGW has none of the optional functions configure looks for (strlcpy,
# accept4, byteswap.h): libmodbus then uses its own fallbacks.
file(WRITE ${_modbus_gen}/config.h.in
  "/* Generated for the MinGW-w64 build: no optional features. */\n")
configure_file(${_modbus_gen}/config.h.in ${_modbus_gen}/config.h COPYONLY)

add_library(modbus_static STATIC
  ${_modbus_src}/modbus.c
  ${_modbus_src}/modbus-data.c
  ${_modbus_src}/modbus-tcp.c)
target_include_directories(modbus_static PUBLIC ${_modbus_src} ${_modbus_gen})
target_compile_definitions(modbus_static PRIVATE _WIN32_WINNT=0x0600)
# The library's own code, not ours: its warnings are not ours to fix.
target_compile_options(modbus_static PRIVATE -w)
target_link_libraries(modbus_static PUBLIC ws2_32)
add_library(libmodbus::modbus ALIAS modbus_static)
