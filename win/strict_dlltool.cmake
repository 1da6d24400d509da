# Makes an import library with dlltool and fails on any message from it:
# dlltool exits 0 after a .def syntax error and leaves a partial library.
#   cmake -DDLLTOOL=... -DDEF=x.def -DOUT=libx.a -P strict_dlltool.cmake
cmake_minimum_required(VERSION 3.25)

foreach(var DLLTOOL DEF OUT)
  if(NOT DEFINED ${var})
    message(FATAL_ERROR "strict_dlltool: ${var} is not set")
  endif()
endforeach()

file(REMOVE "${OUT}")
# dlltool names the library's symbols after the output path: run in its
# folder, so that no build folder reaches a binary linked with it.
get_filename_component(out_dir "${OUT}" DIRECTORY)
get_filename_component(out_name "${OUT}" NAME)
get_filename_component(def "${DEF}" ABSOLUTE)
execute_process(
  COMMAND "${DLLTOOL}" --input-def "${def}" --output-lib "${out_name}"
  WORKING_DIRECTORY "${out_dir}"
  RESULT_VARIABLE result
  OUTPUT_VARIABLE output
  ERROR_VARIABLE output)
if(NOT result EQUAL 0 OR NOT output STREQUAL "")
  file(REMOVE "${OUT}")
  message(FATAL_ERROR "dlltool failed on ${DEF} (exit ${result}):\n${output}")
endif()
