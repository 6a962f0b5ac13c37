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

# Where a build puts what a caller's own program needs of calvion.dll (the
# package ships it as sdk/): on Windows calvion.def and the import libraries
# made from it.
set(CALVION_SDK_DIR ${CMAKE_BINARY_DIR}/sdk)

# The real library's exports, from the one list of entry points: calvion.def
# is written from device_api/entry_points.def at build time and linked into
# the DLL, so that it exports the listed names whatever else is linked in
# (the export test checks it exports no other), and dlltool makes from it the import
# libraries of a caller's link: libcalvion.dll.a for MinGW and calvion.lib
# for MSVC-style linkers (an archive of import objects, which link.exe and
# lld-link read as they read their own).  The target
# calvion_import_libraries builds both.  Windows only: an ELF library's
# callers link the library itself.
#   calvion_exports_from_list(<target>)
function(calvion_exports_from_list target)
  if(NOT WIN32)
    return()
  endif()
  get_target_property(name ${target} OUTPUT_NAME)
  get_target_property(suffix ${target} SUFFIX)
  set(list ${PROJECT_SOURCE_DIR}/device_api/entry_points.def)
  set(def ${CALVION_SDK_DIR}/${name}.def)
  add_custom_command(
    OUTPUT ${def}
    COMMAND ${CMAKE_COMMAND} -DLIST=${list} -DLIBRARY=${name}${suffix} -DOUTPUT=${def}
            -P ${PROJECT_SOURCE_DIR}/device_api/module_definition.cmake
    DEPENDS ${list} ${PROJECT_SOURCE_DIR}/device_api/module_definition.cmake
            ${PROJECT_SOURCE_DIR}/device_api/entry_point_list.cmake
    COMMENT "Writing ${name}.def from the list of entry points"
    VERBATIM)
  target_sources(${target} PRIVATE ${def})
  set(import_libraries ${CALVION_SDK_DIR}/lib${name}.dll.a ${CALVION_SDK_DIR}/${name}.lib)
  set(commands)
  foreach(import_library ${import_libraries})
    list(APPEND commands COMMAND ${CMAKE_DLLTOOL} --input-def ${def} --dllname ${name}${suffix}
                                 --output-lib ${import_library})
  endforeach()
  add_custom_command(
    OUTPUT ${import_libraries}
    ${commands}
    DEPENDS ${def}
    COMMENT "Making the import libraries of ${name}${suffix}"
    VERBATIM)
  add_custom_target(calvion_import_libraries ALL DEPENDS ${import_libraries})
endfunction()
