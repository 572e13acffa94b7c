# SPDX-License-Identifier: MIT
# Read by cpack before it makes a package. Without dpkg-shlibdeps cpack
# makes a Debian package with no library dependencies and calls it a
# success, and without `file` it stops with a message that names neither:
# both are looked for here, and what is missing is named with the Debian
# package that has it.
if(CPACK_GENERATOR STREQUAL "DEB")
  set(_fossilkit_missing "")
  set(_fossilkit_packages "")
  foreach(_fossilkit_tool "dpkg-shlibdeps;dpkg-dev;finds the package's library dependencies"
                          "file;file;tells cpack which files are programs")
    list(GET _fossilkit_tool 0 _fossilkit_program)
    list(GET _fossilkit_tool 1 _fossilkit_package)
    list(GET _fossilkit_tool 2 _fossilkit_why)
    find_program(_fossilkit_found ${_fossilkit_program} NO_CACHE)
    if(NOT _fossilkit_found)
      string(APPEND _fossilkit_missing
             "  ${_fossilkit_program} (Debian package ${_fossilkit_package}) ${_fossilkit_why}\n")
      string(APPEND _fossilkit_packages " ${_fossilkit_package}")
    endif()
    unset(_fossilkit_found)
  endforeach()
  if(_fossilkit_missing)
    message(FATAL_ERROR "fossilkit: the Debian package needs what is not installed:\n"
                        "${_fossilkit_missing}Install with: apt-get install${_fossilkit_packages}")
  endif()
  unset(_fossilkit_missing)
  unset(_fossilkit_packages)
endif()
