# Builds each case of record_mistakes.cpp twice: its correct form must
# compile and its mistake must not.
#   cmake -DCXX=... -DSOURCE_DIR=... -DCASES=N -P check.cmake
set(source ${SOURCE_DIR}/tests/compile_fail/record_mistakes.cpp)
set(flags -std=c++20 -fsyntax-only -I${SOURCE_DIR} -I${SOURCE_DIR}/include)
set(failed 0)
foreach(case RANGE 1 ${CASES})
  execute_process(COMMAND ${CXX} ${flags} -DTALVO_CASE=${case} -DTALVO_RIGHT ${source}
                  RESULT_VARIABLE right_status ERROR_VARIABLE right_errors)
  execute_process(COMMAND ${CXX} ${flags} -DTALVO_CASE=${case} ${source}
                  RESULT_VARIABLE wrong_status ERROR_QUIET)
  if(NOT right_status EQUAL 0)
    message(SEND_ERROR "case ${case}: the correct form does not compile:\n${right_errors}")
    set(failed 1)
  elseif(wrong_status EQUAL 0)
    message(SEND_ERROR "case ${case}: the mistake compiles")
    set(failed 1)
  else()
    message(STATUS "case ${case}: the mistake is refused")
  endif()
endforeach()
