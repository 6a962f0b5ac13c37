# The project's version is the one given to project() in CMakeLists.txt.  It
# reaches the C++ sources through one generated header (target
# sondex_version) and the Windows files through their version resources.

# The copyright line of LICENSE, for the version resources.
set_property(DIRECTORY APPEND PROPERTY CMAKE_CONFIGURE_DEPENDS ${PROJECT_SOURCE_DIR}/LICENSE)
file(STRINGS ${PROJECT_SOURCE_DIR}/LICENSE SONDEX_COPYRIGHT REGEX "^Copyright " LIMIT_COUNT 1)
if(NOT SONDEX_COPYRIGHT)
  message(FATAL_ERROR "LICENSE has no line starting with 'Copyright '")
endif()

configure_file(${CMAKE_CURRENT_LIST_DIR}/sondex_version.h.in
               ${PROJECT_BINARY_DIR}/generated/sondex_version.h @ONLY)
add_library(sondex_version INTERFACE)
target_include_directories(sondex_version INTERFACE ${PROJECT_BINARY_DIR}/generated)

if(WIN32)
  enable_language(RC)
endif()

# Gives a Windows executable or DLL its version resource, which Explorer
# shows under Properties > Details and GetFileVersionInfo reads: the product
# and its version, the file's description, name and version, the copyright.
# Does nothing for other platforms.
#   sondex_version_resource(<target> <description>)
function(sondex_version_resource target description)
  if(NOT WIN32)
    return()
  endif()
  get_target_property(type ${target} TYPE)
  if(type STREQUAL "SHARED_LIBRARY")
    set(SONDEX_FILE_TYPE VFT_DLL)
  else()
    set(SONDEX_FILE_TYPE VFT_APP)
  endif()
  set(SONDEX_TARGET ${target})
  set(SONDEX_FILE_DESCRIPTION ${description})
  # configure_file fills in the values, file(GENERATE) the file's name.
  set(configured ${PROJECT_BINARY_DIR}/generated/${target}_version.rc.in)
  set(resource ${PROJECT_BINARY_DIR}/generated/${target}_version.rc)
  configure_file(${PROJECT_SOURCE_DIR}/cmake/version_resource.rc.in ${configured} @ONLY)
  file(GENERATE OUTPUT ${resource} INPUT ${configured})
  target_sources(${target} PRIVATE ${resource})
endfunction()
