# Debian's libmodbus-dev, as the target libmodbus::modbus: an outside Modbus
# client for the native tests, which check our library and controller-sim
# against code that is not ours.  calvion.dll itself does not use it.
find_package(PkgConfig REQUIRED)
pkg_check_modules(LIBMODBUS REQUIRED IMPORTED_TARGET GLOBAL libmodbus)
add_library(libmodbus::modbus ALIAS PkgConfig::LIBMODBUS)
