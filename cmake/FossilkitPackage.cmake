# SPDX-License-Identifier: MIT
# `cpack -G DEB` in a build directory: one package, fossilkit, holding what
# `cmake --install` puts under /usr. Its library dependencies are found by
# dpkg-shlibdeps from the programs and libraries themselves.
set(CPACK_PACKAGE_NAME fossilkit)
set(CPACK_PACKAGE_VENDOR "fossilkit contributors")
set(CPACK_PACKAGE_VERSION ${PROJECT_VERSION})
set(CPACK_PACKAGE_DESCRIPTION_SUMMARY "FOSSIL serial-communications kit for Linux")
string(CONCAT CPACK_PACKAGE_DESCRIPTION
  "fossilkit runs programs written against the FOSSIL driver interface (revision 5)\n"
  "on Linux: a communications library, its call gate and a hosted PC with a\n"
  "resident FOSSIL driver whose ports reach loopback lines, pseudo-terminals,\n"
  "serial devices, TCP and telnet. fossil-run loads the driver with a port map\n"
  "and runs a program beside it; fossil-demo is the menu-driven demonstration\n"
  "program.")
set(CPACK_RESOURCE_FILE_LICENSE ${PROJECT_SOURCE_DIR}/LICENSE)
set(CPACK_PACKAGE_CONTACT "fossilkit contributors <fossilkit@example.org>")
set(CPACK_STRIP_FILES OFF)

set(CPACK_DEBIAN_PACKAGE_MAINTAINER ${CPACK_PACKAGE_CONTACT})
set(CPACK_DEBIAN_PACKAGE_SECTION comm)
set(CPACK_DEBIAN_PACKAGE_PRIORITY optional)
set(CPACK_DEBIAN_FILE_NAME DEB-DEFAULT)
set(CPACK_DEBIAN_PACKAGE_SHLIBDEPS ON)
# The kit's own shared libraries are in the package, not on the system.
set(CPACK_DEBIAN_PACKAGE_SHLIBDEPS_PRIVATE_DIRS ${PROJECT_BINARY_DIR}/platform
    ${PROJECT_BINARY_DIR}/gate ${PROJECT_BINARY_DIR}/fossil)
set(CPACK_GENERATOR DEB)
set(CPACK_SOURCE_GENERATOR TGZ)
set(CPACK_SOURCE_IGNORE_FILES "/\\\\.git/" "/build/" "/build-[^/]*/")
include(CPack)
