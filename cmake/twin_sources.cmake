# Adds the platform's twin of each named source: <base>-win32.cc on Windows,
# <base>-posix.cc elsewhere.  Both twins implement one header; the shared
# logic lives in <base>.cc, which the caller lists itself.
#   sondex_twin_sources(<target> <base>...)
function(sondex_twin_sources target)
  if(WIN32)
    set(suffix win32)
  else()
    set(suffix posix)
  endif()
  foreach(base IN LISTS ARGN)
    target_sources(${target} PRIVATE ${base}-${suffix}.cc)
  endforeach()
endfunction()
