# Makes an MSVC-style import library (COFF short imports, as lib.exe makes)
# from a dlltool .def whose entries may read `C_NAME [DATA] == EXPORT_NAME`:
#   cmake -DDEF=x-imports.def -DOUT=x.lib -DLLVM_DLLTOOL=... -DLLVM_LIB=... -DCLANG=... \
#         -P msvc_import_library.cmake
#
# llvm-dlltool makes the short imports of the export names. The C names are
# weak aliases of them in an object of their own: llvm-dlltool's aliases
# carry no safe-exception-handler mark, so a host linked with /SAFESEH (the
# default for 32-bit) would be refused.
cmake_minimum_required(VERSION 3.25)

foreach(var DEF OUT LLVM_DLLTOOL LLVM_LIB CLANG)
  if(NOT DEFINED ${var})
    message(FATAL_ERROR "msvc_import_library: ${var} is not set")
  endif()
endforeach()

file(STRINGS "${DEF}" lines)
set(library "")
set(exports "")
set(aliases "")
set(in_exports FALSE)
foreach(line IN LISTS lines)
  string(REGEX REPLACE ";.*$" "" line "${line}")
  string(STRIP "${line}" line)
  if(line STREQUAL "")
    continue()
  elseif(line MATCHES "^LIBRARY +([^ ]+)$")
    set(library "${CMAKE_MATCH_1}")
  elseif(line STREQUAL "EXPORTS")
    set(in_exports TRUE)
  elseif(in_exports AND line MATCHES "^([^ =]+)( +DATA)? *== *([^ ]+)$")
    set(c_name "${CMAKE_MATCH_1}")
    set(data "${CMAKE_MATCH_2}")
    set(export "${CMAKE_MATCH_3}")
    string(APPEND exports "    \"${export}\"${data}\n")
    if(NOT data)
      string(APPEND aliases "\t.weak\t\"_${c_name}\"\n\t.set\t\"_${c_name}\", \"_${export}\"\n")
    endif()
    string(APPEND aliases
           "\t.weak\t\"__imp__${c_name}\"\n\t.set\t\"__imp__${c_name}\", \"__imp__${export}\"\n")
  elseif(in_exports AND line MATCHES "^([^ =]+)( +DATA)?$")
    string(APPEND exports "    \"${CMAKE_MATCH_1}\"${CMAKE_MATCH_2}\n")
  else()
    message(FATAL_ERROR "${DEF}: cannot read the line \"${line}\"")
  endif()
endforeach()
if(library STREQUAL "" OR exports STREQUAL "")
  message(FATAL_ERROR "${DEF}: no LIBRARY or no EXPORTS")
endif()

set(work "${OUT}.parts")
file(REMOVE_RECURSE "${work}")
file(MAKE_DIRECTORY "${work}")
file(REMOVE "${OUT}")
file(WRITE "${work}/exports.def" "LIBRARY ${library}\nEXPORTS\n${exports}")
# The mark clang puts on a 32-bit object whose code is safe for /SAFESEH.
file(WRITE "${work}/aliases.s"
     "\t.def\t@feat.00\n\t.scl\t3\n\t.type\t0\n\t.endef\n\t.globl\t@feat.00\n.set @feat.00, 1\n"
     "${aliases}")

function(run)
  execute_process(COMMAND ${ARGN} WORKING_DIRECTORY "${work}" RESULT_VARIABLE result
                  OUTPUT_VARIABLE output ERROR_VARIABLE output)
  if(NOT result EQUAL 0 OR NOT output STREQUAL "")
    message(FATAL_ERROR "${DEF}: ${ARGV0} failed (exit ${result}):\n${output}")
  endif()
endfunction()
run("${LLVM_DLLTOOL}" -m i386 -d exports.def -l exports.lib)
run("${CLANG}" --target=i686-pc-windows-msvc -c aliases.s -o aliases.obj)
run("${LLVM_LIB}" /out:result.lib exports.lib aliases.obj)
file(RENAME "${work}/result.lib" "${OUT}")
file(REMOVE_RECURSE "${work}")
