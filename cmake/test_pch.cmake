# GoogleTest's headers take about as long to compile as a small test itself,
# and some forty test files include them in every preset.  So they are
# precompiled once per build, in one target, and every test executable that
# links GoogleTest reuses that header.  GCC checks each use (-Winvalid-pch,
# which CMake adds): a target whose flags differ would compile the headers as
# usual and say so, never build differently.
#
# Tests are compiled without optimisation and with line tables only (-O0
# -g1, after the build type's flags): enough for a sanitizer's or a
# debugger's backtrace, and about half the compiler's and the linker's work.
# The code under test, which ships, keeps its build type's flags; what only
# the tests build and run (everything under tests/: the raw client, the
# library doubles, the support code) is test code too.
#
# sondex_share_test_pch() runs once, after every directory was added.
function(sondex_collect_targets dir out)
  get_property(targets DIRECTORY ${dir} PROPERTY BUILDSYSTEM_TARGETS)
  get_property(subdirs DIRECTORY ${dir} PROPERTY SUBDIRECTORIES)
  foreach(subdir ${subdirs})
    sondex_collect_targets(${subdir} more)
    list(APPEND targets ${more})
  endforeach()
  set(${out} ${targets} PARENT_SCOPE)
endfunction()

function(sondex_share_test_pch)
  set(source ${CMAKE_BINARY_DIR}/test_pch.cc)
  if(NOT EXISTS ${source})
    file(WRITE ${source} "// The translation unit that carries the tests' precompiled header.\n")
  endif()
  add_library(sondex_test_pch STATIC ${source})
  target_link_libraries(sondex_test_pch PRIVATE GTest::gtest)
  target_precompile_headers(sondex_test_pch PRIVATE <gtest/gtest.h>)
  target_compile_options(sondex_test_pch PRIVATE -O0 -g1)

  sondex_collect_targets(${PROJECT_SOURCE_DIR} targets)
  foreach(target ${targets})
    get_target_property(type ${target} TYPE)
    if(type STREQUAL "INTERFACE_LIBRARY" OR type STREQUAL "UTILITY")
      continue()
    endif()
    get_target_property(libraries ${target} LINK_LIBRARIES)
    get_target_property(home ${target} SOURCE_DIR)
    file(RELATIVE_PATH home ${PROJECT_SOURCE_DIR} ${home})
    set(runs_tests FALSE)
    if(type STREQUAL "EXECUTABLE" AND ("GTest::gtest_main" IN_LIST libraries OR "GTest::gtest" IN_LIST libraries))
      set(runs_tests TRUE)
    endif()
    if(runs_tests OR home MATCHES "^tests(/|$)")
      target_compile_options(${target} PRIVATE -O0 -g1)
    endif()
    if(runs_tests)
      target_precompile_headers(${target} REUSE_FROM sondex_test_pch)
      # The header is C++: a C file beside the tests compiles without it.
      get_target_property(sources ${target} SOURCES)
      get_target_property(source_dir ${target} SOURCE_DIR)
      foreach(file ${sources})
        if(file MATCHES "\\.c$")
          cmake_path(ABSOLUTE_PATH file BASE_DIRECTORY ${source_dir})
          set_source_files_properties(${file} TARGET_DIRECTORY ${target}
                                      PROPERTIES SKIP_PRECOMPILE_HEADERS ON)
        endif()
      endforeach()
    endif()
  endforeach()
endfunction()
