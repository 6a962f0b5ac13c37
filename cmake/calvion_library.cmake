# Builds a library that exports the calvion entry points under the file name
# the program loads, calvion.dll, on every platform.
#   add_calvion_library(<target> <output-directory> <sources>...)
function(add_calvion_library target output_dir)
  add_library(${target} SHARED ${ARGN})
  target_link_libraries(${target} PRIVATE device_api)
  target_compile_definitions(${target} PRIVATE CALVION_BUILDING_LIBRARY)
  set_target_properties(${target} PROPERTIES
    OUTPUT_NAME calvion
    PREFIX ""
    SUFFIX ".dll"
    C_VISIBILITY_PRESET hidden
    CXX_VISIBILITY_PRESET hidden
    LIBRARY_OUTPUT_DIRECTORY ${output_dir}
    RUNTIME_OUTPUT_DIRECTORY ${output_dir})
  calvion_library_part(${target})
  if(WIN32)
    # The program binds by name at run time and needs no import library; the
    # one the linker writes is named after the target, so that the doubles
    # built beside each other do not write the same file.
    set_target_properties(${target} PROPERTIES ARCHIVE_OUTPUT_DIRECTORY ${CMAKE_CURRENT_BINARY_DIR}
                                               ARCHIVE_OUTPUT_NAME ${target})
  endif()
endfunction()

# A static library linked into calvion.dll: position-independent, nothing
# exported but the entry points, and no unique-binding symbols (a static
# local of an inline function, such as one std::to_string uses, pins a
# library in memory for good, and the program's FreeLibrary would no longer
# unload it).
#   calvion_library_part(<target>)
function(calvion_library_part target)
  set_target_properties(${target} PROPERTIES
    POSITION_INDEPENDENT_CODE ON
    C_VISIBILITY_PRESET hidden
    CXX_VISIBILITY_PRESET hidden
    VISIBILITY_INLINES_HIDDEN ON)
  if(CMAKE_CXX_COMPILER_ID STREQUAL "GNU" AND NOT WIN32)
    target_compile_options(${target} PRIVATE -fno-gnu-unique)
  endif()
endfunction()
