# GoogleTest for a cross build: the machine's libgtest-dev holds only native
# libraries, so the framework is compiled from the googletest source package
# with the target compilers.  The targets get the names find_package(GTest)
# gives, so the tests' CMake files read the same for every build.
set(SONDEX_GOOGLETEST_SOURCE_DIR /usr/src/googletest CACHE PATH "GoogleTest sources for cross builds")
if(NOT EXISTS ${SONDEX_GOOGLETEST_SOURCE_DIR}/CMakeLists.txt)
  message(FATAL_ERROR "GoogleTest sources not found in ${SONDEX_GOOGLETEST_SOURCE_DIR}; "
                      "install the googletest package (tools/install_deps.sh)")
endif()

set(BUILD_GMOCK ON CACHE BOOL "" FORCE)
set(INSTALL_GTEST OFF CACHE BOOL "" FORCE)
set(gtest_force_shared_crt ON CACHE BOOL "" FORCE)
# Static libraries, linked into each test executable with the static runtime.
set(BUILD_SHARED_LIBS OFF)
add_subdirectory(${SONDEX_GOOGLETEST_SOURCE_DIR} ${CMAKE_BINARY_DIR}/_deps/googletest EXCLUDE_FROM_ALL)

# The framework is test code, compiled as the tests are (cmake/test_pch.cmake):
# at the build type's -O2 -g it took longer than any file of ours.
foreach(target gtest gtest_main gmock gmock_main)
  target_compile_options(${target} PRIVATE -O0 -g1)
endforeach()

# Under Wine a test executable takes a second or two to start when no Wine
# server is running, as during a build: the executables are asked for their
# tests when CTest runs them, where tools/run_ctest.sh keeps one server up.
set(CMAKE_GTEST_DISCOVER_TESTS_DISCOVERY_MODE PRE_TEST)

# Recent GoogleTest releases define these aliases themselves.
foreach(target gtest gtest_main gmock gmock_main)
  if(NOT TARGET GTest::${target})
    add_library(GTest::${target} ALIAS ${target})
  endif()
endforeach()
