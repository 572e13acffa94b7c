# SPDX-License-Identifier: MIT
# Runs as `cmake -P`: makes the Debian package of BINARY_DIR in WORK_DIR and
# checks it: its control fields, the files it holds, and its programs run
# from the package unpacked into WORK_DIR.
cmake_minimum_required(VERSION 3.22)

function(Run out_var what)
  execute_process(COMMAND ${ARGN} RESULT_VARIABLE status OUTPUT_VARIABLE out
                  ERROR_VARIABLE err TIMEOUT 120)
  if(NOT status EQUAL 0)
    message(FATAL_ERROR "package: ${what} failed (${status}):\n${out}${err}")
  endif()
  set(${out_var} "${out}" PARENT_SCOPE)
endfunction()

function(ExpectMatch text regex what)
  if(NOT text MATCHES "${regex}")
    message(FATAL_ERROR "package: ${what}: no match for ${regex} in\n${text}")
  endif()
endfunction()

file(REMOVE_RECURSE ${WORK_DIR})
file(MAKE_DIRECTORY ${WORK_DIR})
Run(ignored "cpack -G DEB" ${CPACK_COMMAND} -G DEB -C ${CONFIG}
    --config ${BINARY_DIR}/CPackConfig.cmake -B ${WORK_DIR})
file(GLOB debs ${WORK_DIR}/*.deb)
list(LENGTH debs count)
if(NOT count EQUAL 1)
  message(FATAL_ERROR "package: cpack made ${count} packages: ${debs}")
endif()
ExpectMatch("${debs}" "/fossilkit_${VERSION}_[a-z0-9]+\\.deb$" "the file name")

# The control fields.
Run(info "dpkg-deb --info" ${DPKG_DEB} --info ${debs})
foreach(field "Package: fossilkit\n" "Version: ${VERSION}\n" "Maintainer: [^\n]+ <[^\n]+@[^\n]+>\n"
        "Architecture: [a-z0-9]+\n" "Section: comm\n" "Description: [^\n]+\n  [^ ]")
  ExpectMatch("${info}" "\n ${field}" "dpkg-deb --info")
endforeach()
string(REGEX MATCH "\n Depends: ([^\n]*)" depends "${info}")
# The front end needs only the terminfo layer of ncursesw.
foreach(library libc6 libstdc\\+\\+6 "(libncursesw6|libtinfo6)" libtelnet2)
  ExpectMatch("${depends}" "[ ,]${library}( |,|$)" "Depends")
endforeach()

# The files: the programs, the kit's libraries and their package
# configuration, the public headers and nothing else under include/, the
# man pages, the completion, the licence (also where Debian looks for it).
Run(listing "dpkg-deb --contents" ${DPKG_DEB} --contents ${debs})
string(REGEX REPLACE "[^\n]* \\./" "" files "${listing}")
string(REPLACE "\n" ";" files "${files}")
foreach(file usr/bin/fossil-run usr/bin/fossil-demo
        usr/${LIBDIR}/pkgconfig/fossilkit.pc usr/${LIBDIR}/cmake/fossilkit/fossilkitConfig.cmake
        usr/share/man/man1/fossil-run.1.gz usr/share/man/man1/fossil-demo.1.gz
        usr/share/bash-completion/completions/fossil-run usr/share/doc/fossilkit/LICENSE
        usr/share/doc/fossilkit/copyright)
  if(NOT file IN_LIST files)
    message(FATAL_ERROR "package: ${file} is missing; the package holds\n${listing}")
  endif()
endforeach()
foreach(name fossil gate hosted driver frontend console_devices machine)
  ExpectMatch("${listing}" "\\./usr/${LIBDIR}/libfossilkit_${name}\\.(a|so)" "the libraries")
endforeach()
set(headers ${files})
list(FILTER headers INCLUDE REGEX "^usr/include/.+[^/]$")
set(expected ${PUBLIC_HEADERS})
list(TRANSFORM expected PREPEND usr/include/fossilkit/)
list(SORT headers)
list(SORT expected)
if(NOT headers STREQUAL expected)
  message(FATAL_ERROR "package: include/ holds\n  ${headers}\nbut the public headers are\n  ${expected}")
endif()

# Unpacked, the programs run where they lie: the version, and the demo
# beside the default driver, headless, set up and quit.
set(root ${WORK_DIR}/root)
Run(ignored "dpkg-deb -x" ${DPKG_DEB} -x ${debs} ${root})
foreach(program fossil-run fossil-demo)
  Run(version "${program} --version" ${root}/usr/bin/${program} --version)
  if(NOT version STREQUAL "${program} (fossilkit) ${VERSION}\n")
    message(FATAL_ERROR "package: ${program} --version said: ${version}")
  endif()
endforeach()
file(WRITE ${WORK_DIR}/keys "10\n38400\nq")
unset(ENV{FOSSILKIT_DRIVER})
execute_process(COMMAND ${root}/usr/bin/fossil-run -- ${root}/usr/bin/fossil-demo
                INPUT_FILE ${WORK_DIR}/keys RESULT_VARIABLE status OUTPUT_VARIABLE out
                ERROR_VARIABLE err TIMEOUT 60)
if(NOT status EQUAL 0 OR NOT out MATCHES "FOSSIL Initialized\\.\\.\\.")
  message(FATAL_ERROR "package: the unpacked demo under fossil-run ended with ${status}:\n${out}${err}")
endif()

# The man page as `man` shows it from the unpacked tree.
find_program(MAN man)
if(MAN)
  set(ENV{MANPAGER} cat)
  set(ENV{MANWIDTH} 80)
  Run(page "man fossil-run" ${MAN} --manpath=${root}/usr/share/man fossil-run)
  ExpectMatch("${page}" "PORT KINDS" "man fossil-run")
endif()
message(STATUS "package: ${debs} checked")
