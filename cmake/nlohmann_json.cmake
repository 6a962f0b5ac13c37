# nlohmann/json from Debian's nlohmann-json3-dev: header-only.  As for Asio,
# the cross build gets a directory of its own holding a link to the headers
# alone, so that /usr/include never shadows MinGW's headers.
add_library(nlohmann_json INTERFACE)
if(CMAKE_CROSSCOMPILING)
  set(SONDEX_JSON_INCLUDE ${CMAKE_BINARY_DIR}/json-include)
  file(MAKE_DIRECTORY ${SONDEX_JSON_INCLUDE})
  file(CREATE_LINK /usr/include/nlohmann ${SONDEX_JSON_INCLUDE}/nlohmann SYMBOLIC)
  target_include_directories(nlohmann_json SYSTEM INTERFACE ${SONDEX_JSON_INCLUDE})
elseif(NOT EXISTS /usr/include/nlohmann/json.hpp)
  message(FATAL_ERROR "nlohmann/json not found: install nlohmann-json3-dev (tools/install_deps.sh)")
endif()
