# ELF: the module links against stubs of the three host libraries instead of
# the stand-in's. A stub has the host library's soname and defines exactly
# the names of its Windows import list (win/*-imports.def, which TALVO.dll's
# import libraries are made from), so the module's build needs nothing of the
# stand-in host, and libtalvo.so needs the libraries and names a real host
# provides. The stubs are never loaded: they lie apart from bin/.
set(TALVO_HOST_STUB_DIR ${CMAKE_BINARY_DIR}/host-stubs)

# A stub of the library `role` (DATA, SERVICES, RUNTIME) from the import list
# `template`: each "C name [DATA] == export name" line becomes a definition
# of the C name, which objcopy renames to the export name as it does every
# object's (cmake/host_names.cmake).
function(talvo_host_stub target role template)
  get_filename_component(list_name ${template} NAME_WLE)
  set(list ${TALVO_HOST_STUB_DIR}/${list_name})
  configure_file(${template} ${list} @ONLY)
  file(STRINGS ${list} lines REGEX "^[ \t]+[^;].*==")
  set(source "/* Generated from ${list_name}: its names, defined and never used. */\n")
  foreach(line IN LISTS lines)
    if(NOT line MATCHES "^[ \t]*([A-Za-z_][A-Za-z0-9_]*)( DATA)?[ \t]*==")
      message(FATAL_ERROR "${template}: cannot read the import line \"${line}\"")
    endif()
    if(CMAKE_MATCH_2)
      string(APPEND source "char ${CMAKE_MATCH_1}[1] = {0};\n")
    else()
      string(APPEND source "void ${CMAKE_MATCH_1}(void) {}\n")
    endif()
  endforeach()
  file(CONFIGURE OUTPUT ${TALVO_HOST_STUB_DIR}/${target}.c CONTENT "${source}" @ONLY)
  add_library(${target} SHARED ${TALVO_HOST_STUB_DIR}/${target}.c)
  string(TOLOWER ${TALVO_HOST_${role}_LIBRARY} output_name)
  set_target_properties(${target} PROPERTIES OUTPUT_NAME ${output_name}
                        LIBRARY_OUTPUT_DIRECTORY ${TALVO_HOST_STUB_DIR})
  set(TALVO_HOST_STUB_${role} ${output_name} PARENT_SCOPE)
endfunction()

talvo_host_stub(talvo_data_stub DATA ${PROJECT_SOURCE_DIR}/win/KELM-imports.def.in)
talvo_host_stub(talvo_services_stub SERVICES ${PROJECT_SOURCE_DIR}/win/PRUZ-imports.def.in)
# The runtime's list for a real host: its operations, not the stand-in's controls.
talvo_host_stub(talvo_runtime_stub RUNTIME ${PROJECT_SOURCE_DIR}/win/abi/HOSTRT-imports.def.in)

# Links `target` against the stubs, by -L and -l: a library named by its path
# would put the stubs' folder on the target's run path. In the build folder
# the target finds the stand-in's libraries in bin/, also when a copy of it
# is loaded from elsewhere, as when linked against them.
function(talvo_link_host_stubs target)
  set_property(TARGET ${target} APPEND PROPERTY BUILD_RPATH ${CMAKE_BINARY_DIR}/bin)
  target_link_options(${target} PRIVATE -L${TALVO_HOST_STUB_DIR})
  target_link_libraries(${target} PRIVATE -l${TALVO_HOST_STUB_SERVICES} -l${TALVO_HOST_STUB_RUNTIME}
                                          -l${TALVO_HOST_STUB_DATA})
  add_dependencies(${target} talvo_data_stub talvo_services_stub talvo_runtime_stub)
  set_property(TARGET ${target} APPEND PROPERTY LINK_DEPENDS
               $<TARGET_FILE:talvo_data_stub> $<TARGET_FILE:talvo_services_stub>
               $<TARGET_FILE:talvo_runtime_stub>)
endfunction()
