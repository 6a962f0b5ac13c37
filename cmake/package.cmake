# What ships and how CPack packs it; tools/package.sh runs CPack in the
# preset build directories, after building the targets listed here.
#
# Two components: "runtime" holds the three programs, stripped, with the
# README, docs/, the licence, the third-party notices and what a caller's
# own program needs of calvion.dll (its block below); "debug" holds each
# program's debug information, split off by objcopy and named after it
# (sondex.exe.debug), which the stripped file names in its .gnu_debuglink.
#   Windows (mingw):  sondex-VERSION-win64.zip and sondex-VERSION-win64-debug.zip,
#                     every file side by side in the top directory, but for
#                     docs/ and sdk/.
#   Linux:            sondex-VERSION-linux-x86_64.tar.gz and ...-debug.tar.gz,
#                     and sondex_VERSION_ARCH.deb with the runtime component:
#                     lib/sondex/ holds sondex and calvion.dll, bin/ the
#                     controller-sim and a link sondex -> ../lib/sondex/sondex,
#                     share/doc/sondex/ the documents.

set(SONDEX_PACKAGE_CONTACT "The sondex developers <sondex-dev@example.org>"
    CACHE STRING "The packages' maintainer, name and e-mail address")

# sondex loads calvion.dll from the directory of its own file, so the two lie
# together; on Linux that directory is lib/sondex/, and bin/sondex is a link
# to the program there (/proc/self/exe gives the program's own file).
if(WIN32)
  set(destination_sondex .)
  set(destination_calvion .)
  set(destination_controller-sim .)
  set(doc_dir .)
else()
  set(bin_dir bin)
  set(destination_sondex lib/sondex)
  set(destination_calvion lib/sondex)
  set(destination_controller-sim ${bin_dir})
  set(doc_dir share/doc/sondex)
endif()

# cpack installs only what tools/package.sh has built, not the whole tree.
set(CMAKE_SKIP_INSTALL_ALL_DEPENDENCY ON)
set_property(DIRECTORY APPEND PROPERTY CMAKE_CONFIGURE_DEPENDS
             ${PROJECT_SOURCE_DIR}/LICENSE ${PROJECT_SOURCE_DIR}/THIRD-PARTY-NOTICES)

# Per program: its debug information, split off from the built file, and
# the install rules that ship it stripped and linked to that file.
set(debug_files)
file(MAKE_DIRECTORY ${PROJECT_BINARY_DIR}/debug-info)
foreach(target sondex calvion controller-sim)
  # The file's name, known before generation (OUTPUT takes no $<TARGET_FILE_NAME>).
  get_target_property(file_name ${target} OUTPUT_NAME)
  if(NOT file_name)
    set(file_name ${target})
  endif()
  get_target_property(suffix ${target} SUFFIX)
  if(NOT suffix)
    set(suffix ${CMAKE_EXECUTABLE_SUFFIX})
  endif()
  string(APPEND file_name ${suffix})
  set(destination ${destination_${target}})
  get_target_property(type ${target} TYPE)
  if(type STREQUAL "EXECUTABLE")
    install(PROGRAMS $<TARGET_FILE:${target}> DESTINATION ${destination} COMPONENT runtime)
  else()
    install(FILES $<TARGET_FILE:${target}> DESTINATION ${destination} COMPONENT runtime)
  endif()
  set(debug_file ${PROJECT_BINARY_DIR}/debug-info/${file_name}.debug)
  add_custom_command(
    OUTPUT ${debug_file}
    COMMAND ${CMAKE_OBJCOPY} --only-keep-debug $<TARGET_FILE:${target}> ${debug_file}
    DEPENDS ${target}
    COMMENT "Splitting off the debug information of ${target}"
    VERBATIM)
  list(APPEND debug_files ${debug_file})
  # --preserve-dates keeps a Windows file's link time in its PE header (else
  # the time of the strip): every install of the component, the zip's and
  # the installer's (packaging/msi/), gives the same bytes.
  install(CODE "
    set(shipped \"\$ENV{DESTDIR}\${CMAKE_INSTALL_PREFIX}/${destination}/${file_name}\")
    execute_process(COMMAND \"${CMAKE_STRIP}\" --strip-unneeded --preserve-dates \"\${shipped}\"
                    COMMAND_ERROR_IS_FATAL ANY)
    execute_process(COMMAND \"${CMAKE_OBJCOPY}\" --preserve-dates \"--add-gnu-debuglink=${debug_file}\" \"\${shipped}\"
                    COMMAND_ERROR_IS_FATAL ANY)"
    COMPONENT runtime)
  install(FILES ${debug_file} DESTINATION ${destination} COMPONENT debug)
endforeach()
set(package_files ${debug_files})

if(NOT WIN32)
  install(CODE "
    file(CREATE_LINK ../${destination_sondex}/sondex
         \"\$ENV{DESTDIR}\${CMAKE_INSTALL_PREFIX}/${bin_dir}/sondex\" SYMBOLIC)"
    COMPONENT runtime)
endif()

install(FILES README.md LICENSE THIRD-PARTY-NOTICES DESTINATION ${doc_dir} COMPONENT runtime)
install(DIRECTORY docs DESTINATION ${doc_dir} COMPONENT runtime)
if(NOT WIN32)
  # Debian's place for the licences of what a package holds.
  file(READ ${PROJECT_SOURCE_DIR}/LICENSE licence)
  file(READ ${PROJECT_SOURCE_DIR}/THIRD-PARTY-NOTICES notices)
  file(WRITE ${PROJECT_BINARY_DIR}/package/copyright
       "sondex ${PROJECT_VERSION}\n\n${licence}\n\n${notices}")
  # and the changelog Debian wants beside it, gzip'd as it asks.
  string(TIMESTAMP SONDEX_CHANGELOG_DATE "%a, %d %b %Y %H:%M:%S +0000" UTC)
  configure_file(${PROJECT_SOURCE_DIR}/cmake/changelog.in ${PROJECT_BINARY_DIR}/package/changelog @ONLY)
  add_custom_command(
    OUTPUT ${PROJECT_BINARY_DIR}/package/changelog.gz
    COMMAND gzip -9n --keep --force ${PROJECT_BINARY_DIR}/package/changelog
    DEPENDS ${PROJECT_BINARY_DIR}/package/changelog
    VERBATIM)
  list(APPEND package_files ${PROJECT_BINARY_DIR}/package/changelog.gz)
  install(FILES ${PROJECT_BINARY_DIR}/package/copyright ${PROJECT_BINARY_DIR}/package/changelog.gz
          DESTINATION ${doc_dir} COMPONENT runtime)
endif()
# The files cpack takes from the build tree besides the programs.
add_custom_target(sondex_package_files DEPENDS ${package_files})

# What a caller's own program needs of calvion.dll: the header and the
# example's source.  Windows: sdk/ beside the programs, with calvion.def and
# the import libraries for MinGW and MSVC.  Linux: a caller links the
# library itself; the header goes to include/calvion/, a directory of our
# own beside the system's headers, so that one -I flag and the same
# #include "calvion_api.h" as with sdk/ build the example; the example
# goes among the documents.
if(WIN32)
  install(FILES device_api/calvion_api.h examples/telemetry_example.c examples/README.md
                ${CALVION_SDK_DIR}/calvion.def ${CALVION_SDK_DIR}/libcalvion.dll.a
                ${CALVION_SDK_DIR}/calvion.lib
          DESTINATION sdk COMPONENT runtime)
  add_dependencies(sondex_package_files calvion_import_libraries)
else()
  install(FILES device_api/calvion_api.h DESTINATION include/calvion COMPONENT runtime)
  install(FILES examples/telemetry_example.c examples/README.md DESTINATION ${doc_dir}/examples
          COMPONENT runtime)
endif()

# The manual pages sondex(1) and controller-sim(1) (Linux), in
# share/man/man1/ gzip'd as Debian wants them.  packaging/man/ holds their
# templates; controller-sim's gets its synopsis and options from the
# program's own --help at build time, so that it lists what the program
# takes.  sondex has no --help: the lines its page quotes are checked against
# the program by tests/package/linux_packages_test.sh.
if(NOT WIN32)
  set(man_pages)
  foreach(page sondex controller-sim)
    set(man_page ${PROJECT_BINARY_DIR}/man/${page}.1)
    set(from_help)
    set(program)
    if(page STREQUAL "controller-sim")
      set(from_help -DPROGRAM=$<TARGET_FILE:controller-sim>)
      set(program controller-sim)
    endif()
    add_custom_command(
      OUTPUT ${man_page}.gz
      COMMAND ${CMAKE_COMMAND} -DTEMPLATE=${PROJECT_SOURCE_DIR}/packaging/man/${page}.1.in
              -DOUTPUT=${man_page} -DVERSION=${PROJECT_VERSION} ${from_help}
              -P ${PROJECT_SOURCE_DIR}/packaging/man/man_page.cmake
      COMMAND gzip -9n --keep --force ${man_page}
      DEPENDS ${PROJECT_SOURCE_DIR}/packaging/man/${page}.1.in ${PROJECT_SOURCE_DIR}/packaging/man/man_page.cmake
              ${program}
      COMMENT "Writing the manual page ${page}(1)"
      VERBATIM)
    list(APPEND man_pages ${man_page}.gz)
  endforeach()
  add_custom_target(sondex_man_pages DEPENDS ${man_pages})
  add_dependencies(sondex_package_files sondex_man_pages)
  install(FILES ${man_pages} DESTINATION share/man/man1 COMPONENT runtime)
endif()

set(CPACK_PACKAGE_NAME sondex)
set(CPACK_PACKAGE_CONTACT ${SONDEX_PACKAGE_CONTACT})
set(CPACK_COMPONENTS_ALL runtime debug)
if(WIN32)
  set(CPACK_GENERATOR ZIP)
  set(CPACK_SYSTEM_NAME win64)
else()
  set(CPACK_GENERATOR "TGZ;DEB")
  set(CPACK_SYSTEM_NAME linux-${CMAKE_SYSTEM_PROCESSOR})
endif()
set(package_file sondex-${PROJECT_VERSION}-${CPACK_SYSTEM_NAME})
set(CPACK_PACKAGE_FILE_NAME ${package_file})
set(CPACK_ARCHIVE_COMPONENT_INSTALL ON)
set(CPACK_COMPONENT_INCLUDE_TOPLEVEL_DIRECTORY ON)
set(CPACK_ARCHIVE_RUNTIME_FILE_NAME ${package_file})
set(CPACK_ARCHIVE_DEBUG_FILE_NAME ${package_file}-debug)

set(CPACK_DEBIAN_FILE_NAME DEB-DEFAULT)
set(CPACK_DEBIAN_PACKAGE_SECTION electronics)
set(CPACK_DEBIAN_PACKAGE_PRIORITY optional)
set(CPACK_DEBIAN_PACKAGE_SHLIBDEPS ON)
# Lines of at most 79 characters, as Debian's control file wants them.
set(CPACK_PACKAGE_DESCRIPTION
    "sondex runs one fixed script against an industrial temperature controller
through the maker's client library calvion.dll: it holds a set-point, loads
two ramp/soak program pages, runs the program and prints the controller's
telemetry. The package holds sondex with our calvion.dll, a Modbus client of
the controller (Modbus TCP, or Modbus RTU over TCP or on a serial line),
beside it, and controller-sim, a simulated controller to run the demo against
on the same transports.")
# Per generator: the .deb holds the runtime component alone, in one package.
set(CPACK_PROJECT_CONFIG_FILE ${PROJECT_SOURCE_DIR}/cmake/cpack_per_generator.cmake)

include(CPack)
