# Include trees: no target is given the source root as an include path, so a
# file reaches only the folders its side may include. A tree is a folder in
# the build folder holding links to some source folders, and gives them the
# spellings the sources use ("core/records.h", "standin/run_data.h"):
#
#   core     core/       the layouts, dates and real text both sides share
#   module   calc/ host/ the module's own headers (its objects and their tests)
#   standin  standin/ cli/  the stand-in host and the command line
#
# talvo/ (include/) is the public ABI, on every side's path. Each tree is an
# interface target talvo_<name>_headers.
function(talvo_include_tree name)
  set(tree ${CMAKE_BINARY_DIR}/include-trees/${name})
  file(MAKE_DIRECTORY ${tree})
  foreach(folder IN LISTS ARGN)
    file(CREATE_LINK ${PROJECT_SOURCE_DIR}/${folder} ${tree}/${folder} SYMBOLIC)
  endforeach()
  # Coverage names a header by its source path, not the tree's.
  if(TALVO_COVERAGE)
    add_compile_options(-fprofile-prefix-map=${tree}=${PROJECT_SOURCE_DIR})
  endif()
  add_library(talvo_${name}_headers INTERFACE)
  target_include_directories(talvo_${name}_headers INTERFACE ${tree} ${PROJECT_SOURCE_DIR}/include)
endfunction()

talvo_include_tree(core core)
talvo_include_tree(module calc host)
talvo_include_tree(standin standin cli)
