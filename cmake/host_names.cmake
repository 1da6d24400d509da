# The names the module binds to, as cache variables: the three host libraries
# and the export names of the runtime operations. The data and service export
# names are the host's and fixed; the runtime is the integrator's, so its
# library and names can be set without editing code:
#
#   cmake -DTALVO_HOST_RUNTIME_LIBRARY=PAYRT -DTALVO_HOST_RT_INSTANCE=PAYRT_INSTANCE ...
#
# A library name NAME gives NAME.dll on Windows and libname.so (lower case) on
# ELF. Everything that names them is generated from these variables: the
# header talvo/host_names.h, on ELF the symbol map below and, on Windows, the
# .def files, import libraries and export/import check lists.

set(TALVO_HOST_DATA_LIBRARY KELM CACHE STRING "Host data library (NAME.dll, libname.so)")
set(TALVO_HOST_SERVICES_LIBRARY PRUZ CACHE STRING "Host services library (NAME.dll, libname.so)")
set(TALVO_HOST_RUNTIME_LIBRARY HOSTRT CACHE STRING "Host runtime library (NAME.dll, libname.so)")
set(TALVO_HOST_RT_INSTANCE "RT$INSTANCE" CACHE STRING "Export name of: this thread's instance")
set(TALVO_HOST_RT_ADD "RT$ADD" CACHE STRING "Export name of: append a trace record")
set(TALVO_HOST_RT_APPEND "RT$APPEND" CACHE STRING "Export name of: append a queue entry")

# A name goes into C string literals, asm labels and .def files unquoted:
# nothing that any of them would read as syntax.
foreach(var TALVO_HOST_DATA_LIBRARY TALVO_HOST_SERVICES_LIBRARY TALVO_HOST_RUNTIME_LIBRARY)
  if(NOT ${var} MATCHES "^[A-Za-z][A-Za-z0-9_]*$")
    message(FATAL_ERROR "${var} = \"${${var}}\": a library name is a letter, then letters, digits or _")
  endif()
endforeach()
foreach(var TALVO_HOST_RT_INSTANCE TALVO_HOST_RT_ADD TALVO_HOST_RT_APPEND)
  if(NOT ${var} MATCHES "^[A-Za-z_$][A-Za-z0-9_$:?]*$")
    message(FATAL_ERROR "${var} = \"${${var}}\": an export name is letters, digits, _ $ : or ?, "
                        "not starting with a digit")
  endif()
endforeach()
set(names ${TALVO_HOST_DATA_LIBRARY} ${TALVO_HOST_SERVICES_LIBRARY} ${TALVO_HOST_RUNTIME_LIBRARY})
string(TOUPPER "${names}" names)
list(REMOVE_DUPLICATES names)
list(LENGTH names count)
if(NOT count EQUAL 3 OR "TALVO" IN_LIST names)
  message(FATAL_ERROR "the three host libraries need three names, none of them TALVO")
endif()
set(names ${TALVO_HOST_RT_INSTANCE} ${TALVO_HOST_RT_ADD} ${TALVO_HOST_RT_APPEND})
list(REMOVE_DUPLICATES names)
list(LENGTH names count)
if(NOT count EQUAL 3)
  message(FATAL_ERROR "the three runtime operations need three export names")
endif()

set(TALVO_HOST_DATA_DLL ${TALVO_HOST_DATA_LIBRARY}.dll)
set(TALVO_HOST_SERVICES_DLL ${TALVO_HOST_SERVICES_LIBRARY}.dll)
set(TALVO_HOST_RUNTIME_DLL ${TALVO_HOST_RUNTIME_LIBRARY}.dll)

# talvo/host_abi.h includes this header when it is on the include path; the
# build puts it there for every target, the packages install it.
set(TALVO_GENERATED_INCLUDE_DIR ${CMAKE_BINARY_DIR}/include)
configure_file(${CMAKE_CURRENT_LIST_DIR}/host_names.h.in
               ${TALVO_GENERATED_INCLUDE_DIR}/talvo/host_names.h @ONLY)
include_directories(BEFORE ${TALVO_GENERATED_INCLUDE_DIR})

# ELF: every object is compiled with the plain C names of talvo/host_abi.h and
# then given the export names (objcopy --redefine-syms), the module's
# references and the stand-in libraries' definitions alike, so that each item
# has one symbol name throughout. Names quoted in the sources would make GCC
# and AddressSanitizer derive names the assembler rejects, and break coverage.
# (Windows: the import libraries and .def files map them.)
if(NOT WIN32)
  set(TALVO_HOST_SYMBOLS_MAP ${CMAKE_BINARY_DIR}/host_symbols.map)
  configure_file(${CMAKE_CURRENT_LIST_DIR}/host_symbols.map.in ${TALVO_HOST_SYMBOLS_MAP} @ONLY)
  if(NOT CMAKE_OBJCOPY)
    message(FATAL_ERROR "objcopy is needed to give the host items their export names")
  endif()
  # By a compiler launcher, not a second command in the compile rule, which
  # would end every entry of compile_commands.json; a launcher already set
  # (ccache, say) runs within it.
  foreach(lang C CXX)
    set(CMAKE_${lang}_COMPILER_LAUNCHER ${CMAKE_CURRENT_LIST_DIR}/compile-with-host-names
        ${CMAKE_OBJCOPY} ${TALVO_HOST_SYMBOLS_MAP} ${CMAKE_${lang}_COMPILER_LAUNCHER})
  endforeach()
  add_compile_definitions(TALVO_HOST_NAMES_AT_LINK)
endif()

# Gives the stand-in host libraries their configured ELF names (the Windows
# ones take theirs in talvo_windows_dll).
function(talvo_name_host_libraries)
  if(WIN32)
    return()
  endif()
  foreach(pair kelm:DATA pruz:SERVICES hostrt:RUNTIME)
    string(REPLACE ":" ";" pair ${pair})
    list(GET pair 0 target)
    list(GET pair 1 role)
    string(TOLOWER ${TALVO_HOST_${role}_LIBRARY} output_name)
    set_target_properties(${target} PROPERTIES OUTPUT_NAME ${output_name})
  endforeach()
endfunction()
