# SPDX-License-Identifier: MIT
# One component library of the kit: fossilkit_NAME, also known as
# fossilkit::NAME (in this build and in an install). Static or shared as
# BUILD_SHARED_LIBS says; position-independent either way, so that a static
# archive links into a shared plugin too (thread-locals included).
function(fossilkit_add_library name)
  add_library(fossilkit_${name} ${ARGN})
  add_library(fossilkit::${name} ALIAS fossilkit_${name})
  # Before 1.0 a minor release may change the interface, so the soname
  # carries the minor version.
  set_target_properties(fossilkit_${name} PROPERTIES
    EXPORT_NAME ${name}
    POSITION_INDEPENDENT_CODE ON
    VERSION ${PROJECT_VERSION}
    SOVERSION ${PROJECT_VERSION_MAJOR}.${PROJECT_VERSION_MINOR})
  set_property(GLOBAL APPEND PROPERTY FOSSILKIT_LIBRARIES fossilkit_${name})
endfunction()
