# What `cmake --install` puts in place and CPack packs, for the integrator:
#
#   Linux   talvo-<version>-linux-<cpu>.tar.gz: lib/libtalvo.so, include/talvo/,
#           lib/cmake/talvo/ (find_package(talvo) gives talvo::talvo), README.md, docs/,
#           examples/host-c/
#   Windows talvo-<version>-win32.zip: bin/TALVO.dll (with its debug file and
#           map), lib/ (import libraries), include/talvo/, def/ (the
#           .def files of the module and of the host libraries it binds to),
#           check/ (the check script and lists), README.md, docs/, examples/host-c/
#
# The stand-in host, the command line and the tests are not installed.

set(TALVO_PUBLIC_HEADERS
    ${PROJECT_SOURCE_DIR}/include/talvo/talvo.h
    ${PROJECT_SOURCE_DIR}/include/talvo/host_abi.h
    ${PROJECT_SOURCE_DIR}/include/talvo/host_records.h
    ${TALVO_GENERATED_INCLUDE_DIR}/talvo/host_names.h)
install(FILES ${TALVO_PUBLIC_HEADERS} DESTINATION include/talvo)

if(WIN32)
  # The DLL alone: CMake's import library names no export name a C
  # declaration could (see talvo_windows_dll), so it does not ship.
  talvo_shipped_import_libraries()
  install(FILES ${TALVO_SHIPPED_IMPORT_LIBRARIES} DESTINATION lib)
  install(FILES $<TARGET_FILE:talvo> $<TARGET_FILE:talvo>.debug
                $<TARGET_FILE_DIR:talvo>/$<TARGET_FILE_BASE_NAME:talvo>.map DESTINATION bin)
  # Under the configured library names, the runtime's without the stand-in's
  # control functions.
  install(FILES ${TALVO_WIN_DIR}/TALVO.def ${TALVO_WIN_DIR}/TALVO-imports.def DESTINATION def)
  foreach(pair KELM:${TALVO_WIN_DIR}:DATA PRUZ:${TALVO_WIN_DIR}:SERVICES
               HOSTRT:${TALVO_WIN_ABI_DIR}:RUNTIME)
    string(REPLACE ":" ";" pair ${pair})
    list(GET pair 0 logical)
    list(GET pair 1 folder)
    list(GET pair 2 role)
    set(library ${TALVO_HOST_${role}_LIBRARY})
    install(FILES ${folder}/${logical}.def DESTINATION def RENAME ${library}.def)
    install(FILES ${folder}/${logical}-imports.def DESTINATION def RENAME ${library}-imports.def)
  endforeach()
  # What checks a build from the package alone (docs/integration.md, step 6):
  # the table check, the version check, and the lists under the configured names.
  install(FILES ${TALVO_WIN_SOURCE_DIR}/check_pe.cmake ${TALVO_WIN_SOURCE_DIR}/check_version.py
                ${TALVO_WIN_DIR}/TALVO.exports ${TALVO_WIN_DIR}/TALVO.imports
          DESTINATION check)
  install(FILES ${TALVO_WIN_DIR}/KELM.exports DESTINATION check
          RENAME ${TALVO_HOST_DATA_LIBRARY}.exports)
  install(FILES ${TALVO_WIN_DIR}/PRUZ.exports DESTINATION check
          RENAME ${TALVO_HOST_SERVICES_LIBRARY}.exports)
  install(FILES ${TALVO_WIN_ABI_DIR}/HOSTRT.exports DESTINATION check
          RENAME ${TALVO_HOST_RUNTIME_LIBRARY}.exports)
  set(CPACK_GENERATOR ZIP)
  set(CPACK_SYSTEM_NAME win32)
else()
  # The package config is written by hand: an exported target would carry the
  # stand-in host libraries the build links the module with.
  #
  # The module goes in as a file and gets its installed run path as it is
  # copied: CMake ends the build run path of a target that install(TARGETS)
  # installs with an empty entry (its room for the change), which the loader
  # reads as the current folder. The build run path ("$ORIGIN" and bin/) must
  # be at least as long as the installed one, which it is unless the build
  # folder's path is under 10 characters; RPATH_SET fails the install if not.
  list(JOIN CMAKE_INSTALL_RPATH ":" installed_run_path)
  install(PROGRAMS $<TARGET_FILE:talvo> DESTINATION lib)
  install(CODE "file(RPATH_SET FILE \"\$ENV{DESTDIR}\${CMAKE_INSTALL_PREFIX}/lib/$<TARGET_FILE_NAME:talvo>\"
                         NEW_RPATH [[${installed_run_path}]])")
  include(CMakePackageConfigHelpers)
  configure_file(${CMAKE_CURRENT_LIST_DIR}/talvo-config.cmake.in
                 ${CMAKE_BINARY_DIR}/package/talvo-config.cmake @ONLY)
  write_basic_package_version_file(${CMAKE_BINARY_DIR}/package/talvo-config-version.cmake
                                   COMPATIBILITY SameMinorVersion)
  install(FILES ${CMAKE_BINARY_DIR}/package/talvo-config.cmake
                ${CMAKE_BINARY_DIR}/package/talvo-config-version.cmake
          DESTINATION lib/cmake/talvo)
  set(CPACK_GENERATOR TGZ)
  string(TOLOWER "${CMAKE_SYSTEM_NAME}-${CMAKE_SYSTEM_PROCESSOR}" CPACK_SYSTEM_NAME)
endif()

# The C host that docs/integration.md builds from either package.
install(DIRECTORY ${PROJECT_SOURCE_DIR}/examples/host-c DESTINATION examples)
# The README and every document it links to, where its links expect them.
install(FILES ${PROJECT_SOURCE_DIR}/README.md DESTINATION .)
install(DIRECTORY ${PROJECT_SOURCE_DIR}/docs/ DESTINATION docs FILES_MATCHING PATTERN "*.md"
                                                                         PATTERN "*.png")

set(CPACK_PACKAGE_NAME talvo)
set(CPACK_PACKAGE_VENDOR talvo)
set(CPACK_PACKAGE_DESCRIPTION_SUMMARY "${PROJECT_DESCRIPTION}")
# A module bound to other host names than the defaults says so in its file
# name: the three library names and a digest of the operation names (which
# may hold characters no file name should), so that two packages of one
# version are never taken for each other.
set(host_names_suffix "")
set(host_names "${TALVO_HOST_DATA_LIBRARY};${TALVO_HOST_SERVICES_LIBRARY};${TALVO_HOST_RUNTIME_LIBRARY};${TALVO_HOST_RT_INSTANCE};${TALVO_HOST_RT_ADD};${TALVO_HOST_RT_APPEND}")
if(NOT host_names STREQUAL "KELM;PRUZ;HOSTRT;RT$INSTANCE;RT$ADD;RT$APPEND")
  string(SHA256 host_names_digest "${host_names}")
  string(SUBSTRING "${host_names_digest}" 0 8 host_names_digest)
  set(host_names_suffix
      "-for-${TALVO_HOST_DATA_LIBRARY}-${TALVO_HOST_SERVICES_LIBRARY}-${TALVO_HOST_RUNTIME_LIBRARY}-${host_names_digest}")
endif()
set(CPACK_PACKAGE_FILE_NAME talvo-${PROJECT_VERSION}-${CPACK_SYSTEM_NAME}${host_names_suffix})
set(CPACK_PACKAGE_DIRECTORY ${CMAKE_BINARY_DIR}/packages)
set(CPACK_SOURCE_GENERATOR "")
include(CPack)
