# Writes the module-definition file of the library (calvion.def) from the one
# list of entry points; run at build time (cmake/calvion_library.cmake).
# The linker exports exactly these names, and dlltool makes the import
# libraries from the same file.
#   cmake -DLIST=<entry_points.def> -DLIBRARY=<file name> -DOUTPUT=<.def> -P module_definition.cmake
include(${CMAKE_CURRENT_LIST_DIR}/entry_point_list.cmake)
calvion_read_entry_points(${LIST} names)
if(NOT names)
  message(FATAL_ERROR "${LIST} lists no entry point")
endif()
set(text "LIBRARY ${LIBRARY}\nEXPORTS\n")
foreach(name ${names})
  string(APPEND text "  ${name}\n")
endforeach()
file(WRITE ${OUTPUT} "${text}")
