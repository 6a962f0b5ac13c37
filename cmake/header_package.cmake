# A header-only library from Debian's packages as an INTERFACE target.
# The cross build must not search /usr/include (the build machine's C
# library headers would shadow MinGW's), so it gets a directory of its own
# that holds links to the package's header folder alone.
#   sondex_header_package(TARGET FOLDER CHECK PACKAGE)
# TARGET: the target to create; FOLDER: the folder under /usr/include;
# CHECK: a header that must exist there; PACKAGE: the Debian package that
# installs it, named in the error when it is missing.
function(sondex_header_package target folder check package)
  add_library(${target} INTERFACE)
  if(NOT EXISTS /usr/include/${check})
    message(FATAL_ERROR "${check} not found: install ${package} (tools/install_deps.sh)")
  endif()
  if(CMAKE_CROSSCOMPILING)
    set(include_dir ${CMAKE_BINARY_DIR}/include-${target})
    file(MAKE_DIRECTORY ${include_dir})
    file(CREATE_LINK /usr/include/${folder} ${include_dir}/${folder} SYMBOLIC)
    target_include_directories(${target} SYSTEM INTERFACE ${include_dir})
  endif()
endfunction()

# Boost.Asio (both servers of controller-sim and the tests' raw client) and
# Boost.Beast (the front panel), header-only as used here.
sondex_header_package(boost_headers boost boost/beast.hpp libboost-dev)
target_compile_definitions(boost_headers INTERFACE BOOST_ASIO_NO_DEPRECATED)
if(WIN32)
  target_link_libraries(boost_headers INTERFACE ws2_32 mswsock)
endif()

sondex_header_package(nlohmann_json nlohmann nlohmann/json.hpp nlohmann-json3-dev)

# CLI11: controller-sim's command line.
sondex_header_package(cli11 CLI CLI/CLI.hpp libcli11-dev)
