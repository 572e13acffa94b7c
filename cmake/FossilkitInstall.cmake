# SPDX-License-Identifier: MIT
# Install and export: the kit's libraries, the two programs, the public
# headers under include/fossilkit, a CMake package configuration and a
# pkg-config file, so that a program outside this tree can
# find_package(fossilkit) and link fossilkit::fossilkit, or build with
# $(pkg-config --cflags --libs fossilkit). Then man pages, the bash
# completion, the documents a distribution ships and the door examples.
# Two components, as the Debian packages split them: runtime (what runs)
# and development (what builds a program).
include(CMakePackageConfigHelpers)

set(FOSSILKIT_INSTALL_INCLUDEDIR ${CMAKE_INSTALL_INCLUDEDIR}/fossilkit)
set(FOSSILKIT_INSTALL_CMAKEDIR ${CMAKE_INSTALL_LIBDIR}/cmake/fossilkit)
set(FOSSILKIT_INSTALL_PKGCONFIGDIR ${CMAKE_INSTALL_LIBDIR}/pkgconfig)

get_property(library_targets GLOBAL PROPERTY FOSSILKIT_LIBRARIES)
install(TARGETS ${library_targets} fossilkit EXPORT fossilkitTargets
        ARCHIVE DESTINATION ${CMAKE_INSTALL_LIBDIR} COMPONENT development
        LIBRARY DESTINATION ${CMAKE_INSTALL_LIBDIR} COMPONENT runtime
                NAMELINK_COMPONENT development
        RUNTIME DESTINATION ${CMAKE_INSTALL_BINDIR} COMPONENT runtime)

# Installed shared libraries and programs find the kit's libraries beside
# them, wherever the tree is unpacked.
if(BUILD_SHARED_LIBS)
  file(RELATIVE_PATH bin_to_lib ${CMAKE_INSTALL_FULL_BINDIR} ${CMAKE_INSTALL_FULL_LIBDIR})
  set_target_properties(${library_targets} PROPERTIES INSTALL_RPATH "$ORIGIN")
  set(program_rpath "$ORIGIN/${bin_to_lib}")
endif()
foreach(program fossil-demo fossil-run)
  if(TARGET ${program})
    set_target_properties(${program} PROPERTIES INSTALL_RPATH "${program_rpath}")
    install(TARGETS ${program} RUNTIME DESTINATION ${CMAKE_INSTALL_BINDIR} COMPONENT runtime)
  endif()
endforeach()

foreach(entry ${FOSSILKIT_PUBLIC_HEADERS})
  string(REPLACE "=" ";" pair ${entry})
  list(GET pair 0 name)
  list(GET pair 1 path)
  install(FILES ${PROJECT_SOURCE_DIR}/${path} RENAME ${name}
          DESTINATION ${FOSSILKIT_INSTALL_INCLUDEDIR} COMPONENT development)
endforeach()
foreach(name ${FOSSILKIT_GENERATED_HEADERS})
  install(FILES ${FOSSILKIT_GENERATED_INCLUDE}/fossilkit/${name}
          DESTINATION ${FOSSILKIT_INSTALL_INCLUDEDIR} COMPONENT development)
endforeach()

# The pkg-config modules the libraries link, as fossilkit.pc requires them
# and fossilkitConfig.cmake finds them.
set(FOSSILKIT_PKG_CONFIG_MODULES "ncursesw libtelnet")

install(EXPORT fossilkitTargets NAMESPACE fossilkit::
        DESTINATION ${FOSSILKIT_INSTALL_CMAKEDIR} COMPONENT development)
configure_package_config_file(${CMAKE_CURRENT_LIST_DIR}/fossilkitConfig.cmake.in
                              ${PROJECT_BINARY_DIR}/fossilkitConfig.cmake
                              INSTALL_DESTINATION ${FOSSILKIT_INSTALL_CMAKEDIR})
# Before 1.0 a minor release may change the interface.
write_basic_package_version_file(${PROJECT_BINARY_DIR}/fossilkitConfigVersion.cmake
                                 COMPATIBILITY SameMinorVersion)
install(FILES ${PROJECT_BINARY_DIR}/fossilkitConfig.cmake
              ${PROJECT_BINARY_DIR}/fossilkitConfigVersion.cmake
        DESTINATION ${FOSSILKIT_INSTALL_CMAKEDIR} COMPONENT development)

# fossilkit.pc: the prefix found from where the file lies, so that an
# unpacked tree works where it is. Libraries in link order. A static
# install needs ncursesw, libtelnet and the thread library at every link; a
# shared one only when linking statically.
if(IS_ABSOLUTE ${CMAKE_INSTALL_LIBDIR})
  set(FOSSILKIT_PC_PREFIX ${CMAKE_INSTALL_PREFIX})
else()
  file(RELATIVE_PATH pc_to_prefix ${CMAKE_INSTALL_PREFIX}/${FOSSILKIT_INSTALL_PKGCONFIGDIR}
       ${CMAKE_INSTALL_PREFIX})
  string(REGEX REPLACE "/$" "" pc_to_prefix "${pc_to_prefix}")
  set(FOSSILKIT_PC_PREFIX "\${pcfiledir}/${pc_to_prefix}")
endif()
set(FOSSILKIT_PC_LIBS)
foreach(name fossil hosted gate driver frontend console_devices machine)
  string(APPEND FOSSILKIT_PC_LIBS " -lfossilkit_${name}")
endforeach()
if(BUILD_SHARED_LIBS)
  set(FOSSILKIT_PC_REQUIRES "Requires.private: ${FOSSILKIT_PKG_CONFIG_MODULES}")
  set(FOSSILKIT_PC_PRIVATE_LIBS "Libs.private: -pthread")
else()
  set(FOSSILKIT_PC_REQUIRES "Requires: ${FOSSILKIT_PKG_CONFIG_MODULES}")
  string(APPEND FOSSILKIT_PC_LIBS " -pthread")
  set(FOSSILKIT_PC_PRIVATE_LIBS "")
endif()
configure_file(${CMAKE_CURRENT_LIST_DIR}/fossilkit.pc.in ${PROJECT_BINARY_DIR}/fossilkit.pc @ONLY)
install(FILES ${PROJECT_BINARY_DIR}/fossilkit.pc DESTINATION ${FOSSILKIT_INSTALL_PKGCONFIGDIR}
        COMPONENT development)

# Man pages, compressed as distributions ship them (-n: no time stamp, so
# the same source gives the same file).
find_program(FOSSILKIT_GZIP gzip REQUIRED)
set(man_pages)
foreach(page fossil-run.1 fossil-demo.1)
  set(compressed ${PROJECT_BINARY_DIR}/man/${page}.gz)
  add_custom_command(OUTPUT ${compressed}
                     COMMAND ${CMAKE_COMMAND} -E copy ${PROJECT_SOURCE_DIR}/man/${page}
                             ${PROJECT_BINARY_DIR}/man/${page}
                     COMMAND ${FOSSILKIT_GZIP} -9 -n -f ${PROJECT_BINARY_DIR}/man/${page}
                     DEPENDS ${PROJECT_SOURCE_DIR}/man/${page} VERBATIM)
  list(APPEND man_pages ${compressed})
endforeach()
add_custom_target(fossilkit_man_pages ALL DEPENDS ${man_pages})
install(FILES ${man_pages} DESTINATION ${CMAKE_INSTALL_MANDIR}/man1 COMPONENT runtime)

install(FILES ${PROJECT_SOURCE_DIR}/contrib/bash-completion/fossil-run
        DESTINATION ${CMAKE_INSTALL_DATADIR}/bash-completion/completions COMPONENT runtime)
install(FILES ${PROJECT_SOURCE_DIR}/LICENSE ${PROJECT_SOURCE_DIR}/README.md
              ${PROJECT_SOURCE_DIR}/CHANGELOG.md
        DESTINATION ${CMAKE_INSTALL_DOCDIR} COMPONENT runtime)
# Where a Debian system looks for a package's licence, for each package.
install(FILES ${PROJECT_SOURCE_DIR}/LICENSE RENAME copyright
        DESTINATION ${CMAKE_INSTALL_DOCDIR} COMPONENT runtime)
install(FILES ${PROJECT_SOURCE_DIR}/LICENSE RENAME copyright
        DESTINATION ${CMAKE_INSTALL_DATADIR}/doc/libfossilkit-dev COMPONENT development)

# A door and the recipes that start it, one node per caller. The recipes
# are made again as they are installed, so that they name fossil-run where
# this install puts it, whatever prefix it has.
set(examples_dir ${CMAKE_INSTALL_DOCDIR}/examples)
install(FILES ${PROJECT_SOURCE_DIR}/examples/echo_door.cc ${PROJECT_SOURCE_DIR}/examples/hello.cc
              ${PROJECT_SOURCE_DIR}/examples/CMakeLists.txt
        DESTINATION ${examples_dir} COMPONENT runtime)
if(NOT IS_ABSOLUTE ${examples_dir})
  set(examples_dir "\${CMAKE_INSTALL_PREFIX}/${examples_dir}")
endif()
install(CODE "
  include(\"${CMAKE_CURRENT_LIST_DIR}/FossilkitDoorRecipes.cmake\")
  # Installs may run at once (tests, cpack): each makes its own.
  string(RANDOM LENGTH 12 _fossilkit_staging)
  set(_fossilkit_staging \"${PROJECT_BINARY_DIR}/CMakeFiles/door-recipes-\${_fossilkit_staging}\")
  fossilkit_door_recipes(\"${PROJECT_SOURCE_DIR}\" \"\${CMAKE_INSTALL_PREFIX}\" \"${CMAKE_INSTALL_BINDIR}\"
                         \"${CMAKE_INSTALL_DOCDIR}\" \"\${_fossilkit_staging}\")
  file(GLOB _fossilkit_recipes \"\${_fossilkit_staging}/*\")
  # Their own modes: the node script is a program.
  file(INSTALL \${_fossilkit_recipes} DESTINATION \"${examples_dir}\" USE_SOURCE_PERMISSIONS)
  file(REMOVE_RECURSE \"\${_fossilkit_staging}\")
  unset(_fossilkit_staging)
  unset(_fossilkit_recipes)" COMPONENT runtime)
