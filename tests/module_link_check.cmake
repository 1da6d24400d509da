# The module's build uses nothing of the stand-in host: of the commands ninja
# runs to build TARGET, none compiles a stand-in source or links a stand-in
# library, and the link takes the host stubs.
#   cmake -DNINJA=... -DBUILD_DIR=... -DTARGET=talvo -DSTUB_DIR=... -DSOURCE_DIR=...
#         -DSTANDIN_LIBRARIES="bin/libkelm.so|..." -P module_link_check.cmake
execute_process(COMMAND ${NINJA} -C ${BUILD_DIR} -t commands ${TARGET}
                OUTPUT_VARIABLE commands ERROR_VARIABLE errors RESULT_VARIABLE status)
if(NOT status EQUAL 0)
  message(FATAL_ERROR "ninja -t commands ${TARGET} failed:\n${errors}")
endif()
string(REPLACE "|" ";" libraries "${STANDIN_LIBRARIES}")
foreach(forbidden ${SOURCE_DIR}/standin/ ${SOURCE_DIR}/cli/ ${libraries})
  string(FIND "${commands}" "${forbidden}" at)
  if(NOT at EQUAL -1)
    string(SUBSTRING "${commands}" ${at} 200 context)
    message(SEND_ERROR "building ${TARGET} uses ${forbidden}: ...${context}")
  endif()
endforeach()
string(FIND "${commands}" "-L${STUB_DIR}" at)
if(at EQUAL -1)
  message(SEND_ERROR "${TARGET} is not linked against the host stubs in ${STUB_DIR}")
endif()
