# The 32-bit Windows build: DLLs whose exports are exactly those of their
# .def files, import libraries that map the ABI's C names to the host's export
# names, and the header-only libraries of the build machine made visible to
# the cross compiler one by one.

# The .def files and check lists are templates of the configured names
# (cmake/host_names.cmake): TALVO_WIN_DIR is the folder of the generated ones,
# TALVO_WIN_ABI_DIR that of the runtime's files for a real host (no stand-in
# control functions), which the Windows package ships.
set(TALVO_WIN_SOURCE_DIR ${CMAKE_CURRENT_LIST_DIR})
set(TALVO_WIN_DIR ${CMAKE_BINARY_DIR}/win)
set(TALVO_WIN_ABI_DIR ${CMAKE_BINARY_DIR}/win/abi)
file(GLOB templates RELATIVE ${TALVO_WIN_SOURCE_DIR} CONFIGURE_DEPENDS
     ${TALVO_WIN_SOURCE_DIR}/*.in ${TALVO_WIN_SOURCE_DIR}/abi/*.in)
foreach(template IN LISTS templates)
  string(REGEX REPLACE "\\.in$" "" generated ${template})
  configure_file(${TALVO_WIN_SOURCE_DIR}/${template} ${TALVO_WIN_DIR}/${generated} @ONLY)
endforeach()
# A host library's DLL name, by the logical name the build uses for it.
set(TALVO_DLL_NAME_KELM ${TALVO_HOST_DATA_LIBRARY})
set(TALVO_DLL_NAME_PRUZ ${TALVO_HOST_SERVICES_LIBRARY})
set(TALVO_DLL_NAME_HOSTRT ${TALVO_HOST_RUNTIME_LIBRARY})
set(TALVO_DLL_NAME_TALVO TALVO)

# An import library made by dlltool from `def` (C name == export name), as an
# interface target `name` that also carries the include folder of the ABI and
# builds `dll` first. Linking `name` binds to the DLL by its export names.
function(talvo_import_library name def dll)
  set(output ${CMAKE_BINARY_DIR}/implib/lib${name}.a)
  add_custom_command(
    OUTPUT ${output}
    COMMAND ${CMAKE_COMMAND} -DDLLTOOL=${CMAKE_DLLTOOL} -DDEF=${def} -DOUT=${output}
            -P ${TALVO_WIN_SOURCE_DIR}/strict_dlltool.cmake
    DEPENDS ${def} ${TALVO_WIN_SOURCE_DIR}/strict_dlltool.cmake
    COMMENT "dlltool ${def}" VERBATIM)
  add_custom_target(${name}_import_library DEPENDS ${output})
  add_library(${name} INTERFACE)
  target_include_directories(${name} INTERFACE ${PROJECT_SOURCE_DIR}/include)
  target_link_libraries(${name} INTERFACE ${output})
  add_dependencies(${name} ${name}_import_library ${dll})
endfunction()

# The module is compiled and linked with the win32 thread model's compiler:
# the posix one's static libstdc++ and libgcc take their locks and once-calls
# from winpthreads, which brings thread suspension, thread contexts and
# OpenProcess into TALVO.dll's imports. The module starts no thread and its
# objects name no thread function (one would fail this link). The stand-in and
# talvo.exe, which run threads, keep the posix compiler.
string(REGEX REPLACE "-posix$" "" module_compiler_stem "${CMAKE_CXX_COMPILER}")
find_program(TALVO_MODULE_CXX_COMPILER NAMES ${module_compiler_stem}-win32
             ${MINGW32_PREFIX}-g++-win32 i686-w64-mingw32-g++-win32
             DOC "The win32 thread model's C++ compiler TALVO.dll is built with")
if(NOT TALVO_MODULE_CXX_COMPILER)
  message(FATAL_ERROR "no i686-w64-mingw32-g++-win32: install g++-mingw-w64-i686-win32")
endif()
function(talvo_use_module_compiler target)
  set(launcher ${TALVO_WIN_SOURCE_DIR}/use-compiler ${TALVO_MODULE_CXX_COMPILER})
  set_target_properties(${target} PROPERTIES CXX_COMPILER_LAUNCHER "${launcher}"
                                             CXX_LINKER_LAUNCHER "${launcher}")
endfunction()

# No build folder in any binary (debug information, assertions): the later
# map is looked up first, and the build folder may lie inside the sources.
add_compile_options("$<$<COMPILE_LANGUAGE:C,CXX>:-ffile-prefix-map=${PROJECT_SOURCE_DIR}=.>"
                    "$<$<COMPILE_LANGUAGE:C,CXX>:-ffile-prefix-map=${CMAKE_BINARY_DIR}=build>")

# TALVO.dll as it ships: a version resource from the project's version, no
# link timestamp and no build folder in it (two builds are byte-identical), a
# map file, and its debug information and symbols in TALVO.dll.debug beside
# it, which the stripped DLL names (debuggers find it by .gnu_debuglink).
function(talvo_module_release_files target)
  configure_file(${TALVO_WIN_SOURCE_DIR}/TALVO.rc.in ${TALVO_WIN_DIR}/TALVO.rc @ONLY)
  target_sources(${target} PRIVATE ${TALVO_WIN_DIR}/TALVO.rc)
  set(image $<TARGET_FILE:${target}>)
  target_link_options(${target} PRIVATE -Wl,--no-insert-timestamp
                      -Wl,-Map,$<TARGET_FILE_DIR:${target}>/$<TARGET_FILE_BASE_NAME:${target}>.map)
  # objcopy stamps the PE header with the time unless SOURCE_DATE_EPOCH says
  # otherwise; 0 is what ld writes with --no-insert-timestamp.
  set(objcopy ${CMAKE_COMMAND} -E env SOURCE_DATE_EPOCH=0 ${MINGW32_PREFIX}-objcopy)
  # The debug link is named without a folder: it is looked up beside the DLL.
  add_custom_command(TARGET ${target} POST_BUILD
    COMMAND ${objcopy} --only-keep-debug ${image} ${image}.debug
    COMMAND ${objcopy} --strip-all ${image}
    COMMAND ${CMAKE_COMMAND} -E chdir $<TARGET_FILE_DIR:${target}>
            ${objcopy} --add-gnu-debuglink=$<TARGET_FILE_NAME:${target}>.debug $<TARGET_FILE_NAME:${target}>
    VERBATIM)
endfunction()

# The import libraries the Windows package ships in lib/: TALVO.dll's for
# MinGW (libtalvo.dll.a, by dlltool) and for MSVC's linker (TALVO.lib), and
# the host libraries' for MSVC, which bind the C names of talvo/host_abi.h to
# the host's export names (MinGW users make theirs from def/ with dlltool).
find_program(TALVO_LLVM_DLLTOOL NAMES llvm-dlltool-14 llvm-dlltool REQUIRED)
find_program(TALVO_LLVM_LIB NAMES llvm-lib-14 llvm-lib REQUIRED)
find_program(TALVO_CLANG NAMES clang-14 clang REQUIRED)
set(TALVO_SHIPPED_IMPLIB_DIR ${CMAKE_BINARY_DIR}/lib)
function(talvo_shipped_import_libraries)
  set(dir ${TALVO_SHIPPED_IMPLIB_DIR})
  set(outputs ${dir}/libtalvo.dll.a)
  add_custom_command(
    OUTPUT ${dir}/libtalvo.dll.a
    COMMAND ${CMAKE_COMMAND} -DDLLTOOL=${CMAKE_DLLTOOL} -DDEF=${TALVO_WIN_DIR}/TALVO-imports.def
            -DOUT=${dir}/libtalvo.dll.a -P ${TALVO_WIN_SOURCE_DIR}/strict_dlltool.cmake
    DEPENDS ${TALVO_WIN_DIR}/TALVO-imports.def ${TALVO_WIN_SOURCE_DIR}/strict_dlltool.cmake
    COMMENT "dlltool TALVO-imports.def" VERBATIM)
  foreach(pair TALVO:TALVO:${TALVO_WIN_DIR} KELM:${TALVO_HOST_DATA_LIBRARY}-imports:${TALVO_WIN_DIR}
               PRUZ:${TALVO_HOST_SERVICES_LIBRARY}-imports:${TALVO_WIN_DIR}
               HOSTRT:${TALVO_HOST_RUNTIME_LIBRARY}-imports:${TALVO_WIN_ABI_DIR})
    string(REPLACE ":" ";" pair ${pair})
    list(GET pair 0 logical)
    list(GET pair 1 library)
    list(GET pair 2 folder)
    set(def ${folder}/${logical}-imports.def)
    add_custom_command(
      OUTPUT ${dir}/${library}.lib
      COMMAND ${CMAKE_COMMAND} -DDEF=${def} -DOUT=${dir}/${library}.lib
              -DLLVM_DLLTOOL=${TALVO_LLVM_DLLTOOL} -DLLVM_LIB=${TALVO_LLVM_LIB} -DCLANG=${TALVO_CLANG}
              -P ${TALVO_WIN_SOURCE_DIR}/msvc_import_library.cmake
      DEPENDS ${def} ${TALVO_WIN_SOURCE_DIR}/msvc_import_library.cmake
      COMMENT "MSVC import library ${library}.lib" VERBATIM)
    list(APPEND outputs ${dir}/${library}.lib)
  endforeach()
  add_custom_target(talvo_shipped_import_libraries ALL DEPENDS ${outputs})
  # Built with the module, so that a build of the module alone can be packed.
  add_dependencies(talvo talvo_shipped_import_libraries)
  set(TALVO_SHIPPED_IMPORT_LIBRARIES ${outputs} PARENT_SCOPE)
endfunction()

# Makes `target` the host library or module `dll_name` (KELM, PRUZ, HOSTRT or
# TALVO), a DLL under its configured name exporting what win/NAME.def lists, and
# nothing else. CMake's own import library names the export names, which no
# C declaration can: it goes aside, and nothing links it.
function(talvo_windows_dll target dll_name)
  target_sources(${target} PRIVATE ${TALVO_WIN_DIR}/${dll_name}.def)
  if(NOT DEFINED TALVO_DLL_NAME_${dll_name})
    message(FATAL_ERROR "talvo_windows_dll: no library ${dll_name}")
  endif()
  set_target_properties(${target} PROPERTIES PREFIX "" OUTPUT_NAME ${TALVO_DLL_NAME_${dll_name}}
                        ARCHIVE_OUTPUT_DIRECTORY ${CMAKE_BINARY_DIR}/unused-implib)
endfunction()

# nlohmann-json and CLI11 are header-only: their folders under /usr/include
# are linked into a staging folder, so the cross compiler sees them and no
# other header of the build machine. find_package() finds them through its
# redirect folder, which it searches before anything else.
function(talvo_stage_header_only package version_file)
  set(staged ${CMAKE_BINARY_DIR}/header-only/include)
  file(MAKE_DIRECTORY ${staged})
  foreach(folder IN LISTS ARGN)
    if(NOT IS_DIRECTORY /usr/include/${folder})
      message(FATAL_ERROR "/usr/include/${folder} is missing: install the package of ${package}")
    endif()
    file(CREATE_LINK /usr/include/${folder} ${staged}/${folder} SYMBOLIC)
  endforeach()
  string(TOLOWER ${package} lower)
  file(WRITE ${CMAKE_FIND_PACKAGE_REDIRECTS_DIR}/${lower}-config.cmake
       "if(NOT TARGET ${package}::${package})\n"
       "  add_library(${package}::${package} INTERFACE IMPORTED)\n"
       "  set_target_properties(${package}::${package} PROPERTIES\n"
       "                        INTERFACE_INCLUDE_DIRECTORIES \"${staged}\")\n"
       "endif()\n")
  file(WRITE ${CMAKE_FIND_PACKAGE_REDIRECTS_DIR}/${lower}-config-version.cmake
       "include(\"${version_file}\")\n")
endfunction()

talvo_stage_header_only(nlohmann_json /usr/share/cmake/nlohmann_json/nlohmann_jsonConfigVersion.cmake
                        nlohmann)
talvo_stage_header_only(CLI11 /usr/share/cmake/CLI11/CLI11ConfigVersion.cmake CLI)
talvo_stage_header_only(RapidJSON /usr/share/cmake/RapidJSON/RapidJSONConfigVersion.cmake rapidjson)
