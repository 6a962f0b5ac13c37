# libmodbus for calvion.dll, as the target libmodbus::modbus.  Native builds
# use Debian's libmodbus-dev; the Windows build compiles the library into
# calvion.dll from Debian's patched source package, so that the DLL needs
# nothing beside it but system DLLs.
if(WIN32)
  include(${CMAKE_CURRENT_LIST_DIR}/libmodbus_from_source.cmake)
else()
  find_package(PkgConfig REQUIRED)
  pkg_check_modules(LIBMODBUS REQUIRED IMPORTED_TARGET GLOBAL libmodbus)
  add_library(libmodbus::modbus ALIAS PkgConfig::LIBMODBUS)
endif()
