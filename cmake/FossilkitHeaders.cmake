# SPDX-License-Identifier: MIT
# The public headers: what a program includes, as <fossilkit/NAME>, and
# where each lives in the tree. Nothing else is installed; a public header
# includes only the standard library and other public headers.
set(FOSSILKIT_PUBLIC_HEADERS
    fossil.h=fossil/fossil.h
    fossil_regs.h=gate/fossil_regs.h
    run_hosted.h=platform/hosted/run_hosted.h
    runtime_error.h=platform/runtime/runtime_error.h)
# Generated into the build tree's include directory and installed beside them.
set(FOSSILKIT_GENERATED_HEADERS version.h)

# Every header of the library folders, by its path from the project root
# ("gate/fossil_regs.h"), for the check that each compiles on its own.
function(fossilkit_tree_headers out_var)
  file(GLOB_RECURSE headers CONFIGURE_DEPENDS RELATIVE ${PROJECT_SOURCE_DIR}
       ${PROJECT_SOURCE_DIR}/gate/*.h ${PROJECT_SOURCE_DIR}/fossil/*.h
       ${PROJECT_SOURCE_DIR}/demo/*.h ${PROJECT_SOURCE_DIR}/platform/*.h)
  list(SORT headers)
  set(${out_var} ${headers} PARENT_SCOPE)
endfunction()

# DIR/fossilkit/: version.h, and for each public header one that includes
# it from the tree, so that a build-tree user (add_subdirectory, our own
# sources) writes <fossilkit/fossil.h> as an installed program does.
function(fossilkit_generate_public_includes dir)
  configure_file(${PROJECT_SOURCE_DIR}/cmake/version.h.in ${dir}/fossilkit/version.h @ONLY)
  foreach(entry ${FOSSILKIT_PUBLIC_HEADERS})
    string(REPLACE "=" ";" pair ${entry})
    list(GET pair 0 name)
    list(GET pair 1 path)
    # Rewritten only when its text changes, so a reconfigure rebuilds nothing.
    file(CONFIGURE OUTPUT ${dir}/fossilkit/${name}
         CONTENT "#pragma once\n#include \"${PROJECT_SOURCE_DIR}/${path}\"\n")
  endforeach()
endfunction()
