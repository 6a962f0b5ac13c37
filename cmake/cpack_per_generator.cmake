# Read by cpack once per generator (CPACK_PROJECT_CONFIG_FILE in
# cmake/package.cmake).
if(CPACK_GENERATOR STREQUAL "DEB")
  # One package with the runtime component alone, installed under /usr: the
  # debug information travels in the -debug archive.
  set(CPACK_DEB_COMPONENT_INSTALL ON)
  set(CPACK_COMPONENTS_GROUPING ALL_COMPONENTS_IN_ONE)
  set(CPACK_COMPONENTS_ALL runtime)
  set(CPACK_PACKAGING_INSTALL_PREFIX /usr)
  set(CPACK_COMPONENT_INCLUDE_TOPLEVEL_DIRECTORY OFF)
endif()
