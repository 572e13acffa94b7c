# SPDX-License-Identifier: MIT
# `cpack -G DEB` in a build directory: two packages, as Debian splits a
# library. fossilkit holds what runs (the programs, the shared libraries of
# a shared build, man pages, completion, documents and examples);
# libfossilkit-dev what builds a program (the headers, the .so links or the
# static archives, fossilkit.pc and the CMake package). The runtime
# package's library dependencies are found by dpkg-shlibdeps from the
# programs and libraries themselves; the -dev package's are what its
# fossilkit.pc and fossilkitConfig.cmake ask for.
set(CPACK_PACKAGE_NAME fossilkit)
set(CPACK_PACKAGE_VENDOR "fossilkit contributors")
set(CPACK_PACKAGE_VERSION ${PROJECT_VERSION})
set(CPACK_PACKAGE_DESCRIPTION_SUMMARY "FOSSIL serial-communications kit for Linux")
# Each package's description: the summary, then its own text.
string(CONCAT CPACK_COMPONENT_RUNTIME_DESCRIPTION
  "fossilkit runs programs written against the FOSSIL driver interface (revision 5)\n"
  "on Linux: a communications library, its call gate and a hosted PC with a\n"
  "resident FOSSIL driver whose ports reach loopback lines, pseudo-terminals,\n"
  "serial devices, TCP and telnet. fossil-run loads the driver with a port map\n"
  "and runs a program beside it; fossil-demo is the menu-driven demonstration\n"
  "program.")
set(CPACK_RESOURCE_FILE_LICENSE ${PROJECT_SOURCE_DIR}/LICENSE)
set(CPACK_PACKAGE_CONTACT "fossilkit contributors <fossilkit@example.org>")
set(CPACK_STRIP_FILES OFF)

set(CPACK_DEB_COMPONENT_INSTALL ON)
set(CPACK_COMPONENTS_ALL runtime development)
set(CPACK_DEBIAN_PACKAGE_MAINTAINER ${CPACK_PACKAGE_CONTACT})
set(CPACK_DEBIAN_PACKAGE_SECTION comm)
set(CPACK_DEBIAN_PACKAGE_PRIORITY optional)
set(CPACK_DEBIAN_FILE_NAME DEB-DEFAULT)

set(CPACK_DEBIAN_RUNTIME_PACKAGE_NAME fossilkit)
set(CPACK_DEBIAN_RUNTIME_PACKAGE_SHLIBDEPS ON)
# The kit's own shared libraries are in the package, not on the system.
set(CPACK_DEBIAN_PACKAGE_SHLIBDEPS_PRIVATE_DIRS ${PROJECT_BINARY_DIR}/platform
    ${PROJECT_BINARY_DIR}/gate ${PROJECT_BINARY_DIR}/fossil)

set(CPACK_DEBIAN_DEVELOPMENT_PACKAGE_NAME libfossilkit-dev)
set(CPACK_DEBIAN_DEVELOPMENT_PACKAGE_SECTION libdevel)
set(CPACK_DEBIAN_DEVELOPMENT_PACKAGE_SHLIBDEPS OFF)
string(CONCAT CPACK_COMPONENT_DEVELOPMENT_DESCRIPTION
  "The development files of fossilkit: the headers under include/fossilkit,\n"
  "the libraries to link, fossilkit.pc for pkg-config and the CMake package\n"
  "for find_package(fossilkit), for building FOSSIL programs that run beside\n"
  "fossilkit's resident driver.")
# What fossilkit.pc requires and fossilkitConfig.cmake finds: ncursesw and
# libtelnet through pkg-config, for static and shared builds alike (the CMake
# targets name them, and pkg-config reads Requires.private for --cflags).
set(CPACK_DEBIAN_DEVELOPMENT_PACKAGE_DEPENDS
    "fossilkit (= ${PROJECT_VERSION}), libncurses-dev, libtelnet-dev, pkgconf | pkg-config")

set(CPACK_GENERATOR DEB)
set(CPACK_SOURCE_GENERATOR TGZ)
set(CPACK_SOURCE_IGNORE_FILES "/\\\\.git/" "/build/" "/build-[^/]*/")
# Read by cpack itself: a package made without the tools it needs stops
# there, with what to install.
set(CPACK_PROJECT_CONFIG_FILE ${CMAKE_CURRENT_LIST_DIR}/FossilkitPackageTools.cmake)
include(CPack)
