# Boost.Beast and Boost.Asio from Debian's libboost-dev (1.74): header-only
# as used here.  As for standalone Asio, the cross build gets a directory of
# its own holding a link to Boost's headers alone, so that /usr/include never
# shadows MinGW's headers.
add_library(boost_beast INTERFACE)
target_compile_definitions(boost_beast INTERFACE BOOST_ASIO_NO_DEPRECATED)
if(CMAKE_CROSSCOMPILING)
  set(SONDEX_BOOST_INCLUDE ${CMAKE_BINARY_DIR}/boost-include)
  file(MAKE_DIRECTORY ${SONDEX_BOOST_INCLUDE})
  file(CREATE_LINK /usr/include/boost ${SONDEX_BOOST_INCLUDE}/boost SYMBOLIC)
  target_include_directories(boost_beast SYSTEM INTERFACE ${SONDEX_BOOST_INCLUDE})
elseif(NOT EXISTS /usr/include/boost/beast.hpp)
  message(FATAL_ERROR "Boost.Beast not found: install libboost-dev (tools/install_deps.sh)")
endif()
if(WIN32)
  target_compile_definitions(boost_beast INTERFACE _WIN32_WINNT=0x0601)
  target_link_libraries(boost_beast INTERFACE ws2_32 mswsock)
endif()
