# The public headers: every header of the library folders, kept in the
# folder layout the sources include them by ("gate/fossil_regs.h").
function(fossilkit_public_headers out_var)
  file(GLOB_RECURSE headers CONFIGURE_DEPENDS RELATIVE ${PROJECT_SOURCE_DIR}
       ${PROJECT_SOURCE_DIR}/gate/*.h ${PROJECT_SOURCE_DIR}/fossil/*.h
       ${PROJECT_SOURCE_DIR}/demo/*.h ${PROJECT_SOURCE_DIR}/platform/*.h)
  list(SORT headers)
  set(${out_var} ${headers} PARENT_SCOPE)
endfunction()
