# Install and export: the libraries, the two programs, the public headers
# under include/fossilkit, and a package configuration, so that a program
# outside this tree can find_package(fossilkit) and link fossilkit::fossil
# and fossilkit::hosted.
include(GNUInstallDirs)
include(CMakePackageConfigHelpers)
include(${CMAKE_CURRENT_LIST_DIR}/FossilkitHeaders.cmake)

set(FOSSILKIT_INSTALL_INCLUDEDIR ${CMAKE_INSTALL_INCLUDEDIR}/fossilkit)
set(FOSSILKIT_INSTALL_CMAKEDIR ${CMAKE_INSTALL_LIBDIR}/cmake/fossilkit)

# Exported under the names of the build tree's aliases (fossilkit::machine).
set(FOSSILKIT_LIBRARIES machine console_devices driver frontend hosted gate fossil
    demo_console demo)
set(library_targets)
foreach(name ${FOSSILKIT_LIBRARIES})
  set_target_properties(fossilkit_${name} PROPERTIES EXPORT_NAME ${name})
  list(APPEND library_targets fossilkit_${name})
endforeach()

install(TARGETS ${library_targets} EXPORT fossilkitTargets
        ARCHIVE DESTINATION ${CMAKE_INSTALL_LIBDIR} COMPONENT development
        INCLUDES DESTINATION ${FOSSILKIT_INSTALL_INCLUDEDIR})

# A program left out of the default build (its parts not yet there) has
# nothing to install.
foreach(program fossil-demo fossil-run)
  if(TARGET ${program})
    get_target_property(excluded ${program} EXCLUDE_FROM_ALL)
    if(NOT excluded)
      install(TARGETS ${program} RUNTIME DESTINATION ${CMAKE_INSTALL_BINDIR} COMPONENT runtime)
    endif()
  endif()
endforeach()

fossilkit_public_headers(FOSSILKIT_PUBLIC_HEADERS)
foreach(header ${FOSSILKIT_PUBLIC_HEADERS})
  get_filename_component(folder ${header} DIRECTORY)
  install(FILES ${PROJECT_SOURCE_DIR}/${header}
          DESTINATION ${FOSSILKIT_INSTALL_INCLUDEDIR}/${folder} COMPONENT development)
endforeach()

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
