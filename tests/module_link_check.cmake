# The module's build uses nothing of the stand-in host: of the commands ninja
# runs to build TARGET, none compiles a stand-in source or links a stand-in
# library, and the link takes the host stubs. And no program or library built
# in BIN_DIR, the module's folder, has a run path entry that is empty or
# relative: the loader reads either against the current folder, so a library
# planted there would be loaded.
#   cmake -DNINJA=... -DBUILD_DIR=... -DTARGET=talvo -DSTUB_DIR=... -DSOURCE_DIR=...
#         -DSTANDIN_LIBRARIES="bin/libkelm.so|..." -DBIN_DIR=... -P module_link_check.cmake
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

file(GLOB built LIST_DIRECTORIES false ${BIN_DIR}/*)
set(elf_files 0)
foreach(file ${built})
  file(READ_ELF ${file} RUNPATH runpath RPATH rpath CAPTURE_ERROR not_elf)
  if(not_elf)
    continue()
  endif()
  math(EXPR elf_files "${elf_files} + 1")
  foreach(path IN ITEMS "${runpath}" "${rpath}")
    if(path STREQUAL "")
      continue()
    endif()
    # READ_ELF gives the entries as a list; an empty one stays an empty element.
    string(REPLACE ":" ";" entries "${path}")
    string(REPLACE ";" ":" shown "${entries}")
    foreach(entry IN LISTS entries)
      if(NOT entry MATCHES "^(/|\\$ORIGIN(/|$)|\\$\\{ORIGIN\\}(/|$))")
        message(SEND_ERROR "${file}: its run path ${shown} has the entry \"${entry}\", "
                           "read against the current folder")
      endif()
    endforeach()
  endforeach()
endforeach()
if(elf_files EQUAL 0)
  message(SEND_ERROR "no program or library found in ${BIN_DIR}")
endif()
