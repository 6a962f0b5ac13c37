# Reads the entry points' names, in their order, from entry_points.def; for
# the build files (device_api/CMakeLists.txt) and the build-time script that
# writes calvion.def (module_definition.cmake).
#   calvion_read_entry_points(<entry_points.def> <out variable>)
function(calvion_read_entry_points list_file out_var)
  file(STRINGS ${list_file} lines REGEX "^CALVION_ENTRY_POINT\\(")
  set(names)
  foreach(line ${lines})
    string(REGEX REPLACE "^CALVION_ENTRY_POINT\\(([A-Za-z0-9_]+)\\).*" "\\1" name "${line}")
    list(APPEND names ${name})
  endforeach()
  set(${out_var} ${names} PARENT_SCOPE)
endfunction()
