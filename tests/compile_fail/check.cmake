# Builds each case of SOURCE twice, with the include folders a target is
# given: its correct form (TALVO_RIGHT) must compile and its mistake must not,
# so a case fails for its mistake alone.
#   cmake -DCXX=... -DSOURCE=... -DINCLUDES="dir|dir..." -DCASES=N -P check.cmake
string(REPLACE "|" ";" includes "${INCLUDES}")
list(TRANSFORM includes PREPEND -I)
set(flags -std=c++20 -fsyntax-only ${includes})
foreach(case RANGE 1 ${CASES})
  execute_process(COMMAND ${CXX} ${flags} -DTALVO_CASE=${case} -DTALVO_RIGHT ${SOURCE}
                  RESULT_VARIABLE right_status ERROR_VARIABLE right_errors)
  execute_process(COMMAND ${CXX} ${flags} -DTALVO_CASE=${case} ${SOURCE}
                  RESULT_VARIABLE wrong_status ERROR_QUIET)
  if(NOT right_status EQUAL 0)
    message(SEND_ERROR "case ${case}: the correct form does not compile:\n${right_errors}")
  elseif(wrong_status EQUAL 0)
    message(SEND_ERROR "case ${case}: the mistake compiles")
  else()
    message(STATUS "case ${case}: the mistake is refused")
  endif()
endforeach()
