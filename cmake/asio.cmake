# Standalone Asio from Debian's libasio-dev: header-only, without Boost.
# The cross build must not search /usr/include (the build machine's C
# library headers would shadow MinGW's), so it gets a directory of its own
# that holds links to Asio's headers alone.
add_library(asio INTERFACE)
target_compile_definitions(asio INTERFACE ASIO_STANDALONE ASIO_NO_DEPRECATED)
if(CMAKE_CROSSCOMPILING)
  set(SONDEX_ASIO_INCLUDE ${CMAKE_BINARY_DIR}/asio-include)
  file(MAKE_DIRECTORY ${SONDEX_ASIO_INCLUDE})
  file(CREATE_LINK /usr/include/asio ${SONDEX_ASIO_INCLUDE}/asio SYMBOLIC)
  file(CREATE_LINK /usr/include/asio.hpp ${SONDEX_ASIO_INCLUDE}/asio.hpp SYMBOLIC)
  target_include_directories(asio SYSTEM INTERFACE ${SONDEX_ASIO_INCLUDE})
elseif(NOT EXISTS /usr/include/asio.hpp)
  message(FATAL_ERROR "Asio not found: install libasio-dev (tools/install_deps.sh)")
endif()
if(WIN32)
  target_compile_definitions(asio INTERFACE _WIN32_WINNT=0x0601)
  target_link_libraries(asio INTERFACE ws2_32 mswsock)
endif()
