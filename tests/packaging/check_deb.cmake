# SPDX-License-Identifier: MIT
# Runs as `cmake -P`: makes the Debian packages of BINARY_DIR in WORK_DIR and
# checks them: their control fields, the files each holds, that their
# Depends cover what the programs link and what fossilkit.pc and
# fossilkitConfig.cmake ask for, and, unpacked into WORK_DIR, that the
# programs run, and the example door and the first program build against
# them both ways (the first program also runs as the README has it).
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

# The Debian package that owns PATH on this system, or "" if none does.
# Under merged /usr a library may be registered under /lib or /usr/lib.
function(OwnerOf out_var path)
  file(REAL_PATH ${path} real)
  set(candidates ${path} ${real})
  foreach(candidate ${path} ${real})
    if(candidate MATCHES "^/usr(/.*)$")
      list(APPEND candidates ${CMAKE_MATCH_1})
    else()
      list(APPEND candidates /usr${candidate})
    endif()
  endforeach()
  list(REMOVE_DUPLICATES candidates)
  foreach(candidate ${candidates})
    execute_process(COMMAND ${DPKG} -S ${candidate} RESULT_VARIABLE status
                    OUTPUT_VARIABLE out ERROR_QUIET)
    if(status EQUAL 0 AND out MATCHES "^([^:,]+)")
      set(${out_var} ${CMAKE_MATCH_1} PARENT_SCOPE)
      return()
    endif()
  endforeach()
  set(${out_var} "" PARENT_SCOPE)
endfunction()

# Fails unless PACKAGE is one of the packages (or alternatives) in DEPENDS,
# a Depends field's value.
function(ExpectDepends depends package why)
  string(REGEX REPLACE "\\([^)]*\\)" "" names "${depends}")
  string(REGEX REPLACE "[ ]*[,|][ ]*" ";" names "${names}")
  string(STRIP "${names}" names)
  if(NOT package IN_LIST names)
    message(FATAL_ERROR "package: ${why} needs ${package}, which is not in Depends: ${depends}")
  endif()
endfunction()

file(REMOVE_RECURSE ${WORK_DIR})
file(MAKE_DIRECTORY ${WORK_DIR})
Run(ignored "cpack -G DEB" ${CPACK_COMMAND} -G DEB -C ${CONFIG}
    --config ${BINARY_DIR}/CPackConfig.cmake -B ${WORK_DIR})
file(GLOB debs RELATIVE ${WORK_DIR} ${WORK_DIR}/*.deb)
list(SORT debs)
if(NOT debs MATCHES "^fossilkit_${VERSION}_([a-z0-9]+)\\.deb;libfossilkit-dev_${VERSION}_([a-z0-9]+)\\.deb$"
   OR NOT CMAKE_MATCH_1 STREQUAL CMAKE_MATCH_2)
  message(FATAL_ERROR "package: cpack made ${debs}, not fossilkit and libfossilkit-dev")
endif()
set(runtime_deb ${WORK_DIR}/fossilkit_${VERSION}_${CMAKE_MATCH_1}.deb)
set(dev_deb ${WORK_DIR}/libfossilkit-dev_${VERSION}_${CMAKE_MATCH_1}.deb)

# The control fields, and each package's files (paths without "./").
foreach(kind runtime dev)
  Run(info "dpkg-deb --info" ${DPKG_DEB} --info ${${kind}_deb})
  if(kind STREQUAL "runtime")
    set(name fossilkit)
    set(section comm)
  else()
    set(name libfossilkit-dev)
    set(section libdevel)
  endif()
  foreach(field "Package: ${name}\n" "Version: ${VERSION}\n" "Maintainer: [^\n]+ <[^\n]+@[^\n]+>\n"
          "Architecture: [a-z0-9]+\n" "Section: ${section}\n" "Description: [^\n]+\n  [^ ]")
    ExpectMatch("${info}" "\n ${field}" "dpkg-deb --info ${name}")
  endforeach()
  string(REGEX MATCH "\n Depends: ([^\n]*)" ignored "${info}")
  set(${kind}_depends "${CMAKE_MATCH_1}")
  Run(listing "dpkg-deb --contents" ${DPKG_DEB} --contents ${${kind}_deb})
  set(${kind}_listing "${listing}")
  string(REGEX REPLACE "[^\n]* \\./([^\n]*)" "\\1" files "${listing}")
  string(REGEX REPLACE " -> [^\n]*" "" files "${files}")
  string(REGEX REPLACE "\n$" "" files "${files}")
  string(REPLACE "\n" ";" files "${files}")
  list(FILTER files EXCLUDE REGEX "/$")
  set(${kind}_files ${files})
endforeach()

# Each file in one package only, or the two do not install together.
foreach(file ${runtime_files})
  if(file IN_LIST dev_files)
    message(FATAL_ERROR "package: ${file} is in both packages")
  endif()
endforeach()

set(examples usr/share/doc/fossilkit/examples)
foreach(file usr/bin/fossil-run usr/bin/fossil-demo
        usr/share/man/man1/fossil-run.1.gz usr/share/man/man1/fossil-demo.1.gz
        usr/share/bash-completion/completions/fossil-run usr/share/doc/fossilkit/LICENSE
        usr/share/doc/fossilkit/copyright ${examples}/echo_door.cc ${examples}/hello.cc ${examples}/CMakeLists.txt
        ${examples}/fossil-door.socket ${examples}/fossil-door@.service
        ${examples}/fossil-door.inetd.conf ${examples}/fossil-dos-door.socket
        ${examples}/fossil-dos-door@.service ${examples}/fossil-dos-door.inetd.conf
        ${examples}/fossil-dos-node)
  if(NOT file IN_LIST runtime_files)
    message(FATAL_ERROR "package: ${file} is not in fossilkit, which holds\n${runtime_listing}")
  endif()
endforeach()
foreach(file usr/${LIBDIR}/pkgconfig/fossilkit.pc usr/${LIBDIR}/cmake/fossilkit/fossilkitConfig.cmake
        usr/share/doc/libfossilkit-dev/copyright)
  if(NOT file IN_LIST dev_files)
    message(FATAL_ERROR "package: ${file} is not in libfossilkit-dev, which holds\n${dev_listing}")
  endif()
endforeach()
# The libraries: shared ones run from fossilkit and link through the -dev
# package's .so links; static ones are for linking alone.
foreach(name fossil gate hosted driver frontend console_devices machine)
  if(SHARED)
    ExpectMatch("${runtime_listing}" "\\./usr/${LIBDIR}/libfossilkit_${name}\\.so\\.[0-9.]+\n"
                "fossilkit's shared libraries")
    ExpectMatch("${dev_listing}" "\\./usr/${LIBDIR}/libfossilkit_${name}\\.so -> " "the .so links")
  else()
    ExpectMatch("${dev_listing}" "\\./usr/${LIBDIR}/libfossilkit_${name}\\.a\n" "the archives")
  endif()
endforeach()
set(headers ${dev_files})
list(FILTER headers INCLUDE REGEX "^usr/include/")
set(expected ${PUBLIC_HEADERS})
list(TRANSFORM expected PREPEND usr/include/fossilkit/)
list(SORT headers)
list(SORT expected)
if(NOT headers STREQUAL expected)
  message(FATAL_ERROR "package: include/ holds\n  ${headers}\nbut the public headers are\n  ${expected}")
endif()

set(root ${WORK_DIR}/root)
foreach(deb ${runtime_deb} ${dev_deb})
  Run(ignored "dpkg-deb -x" ${DPKG_DEB} -x ${deb} ${root})
endforeach()

# fossilkit's Depends: the package of every library a program or a shared
# library of it links, other than its own.
set(elf_files ${runtime_files})
list(FILTER elf_files INCLUDE REGEX "^usr/bin/|\\.so\\.[0-9.]+$")
foreach(file ${elf_files})
  Run(dynamic "readelf -d ${file}" ${READELF} -d ${root}/${file})
  Run(resolved "ldd ${file}" ${LDD} ${root}/${file})
  string(REGEX MATCHALL "\\(NEEDED\\)[^\n]*\\[[^]\n]+\\]" needed "${dynamic}")
  foreach(entry ${needed})
    string(REGEX REPLACE ".*\\[(.+)\\]" "\\1" library "${entry}")
    if(library MATCHES "^libfossilkit_")
      continue()
    endif()
    string(REGEX REPLACE "([][+.*()^$?|\\])" "\\\\\\1" pattern "${library}")
    # "\tNAME => PATH (address)", or "\tPATH (address)" for the dynamic loader.
    if(resolved MATCHES "\t${pattern} => (/[^ \n]+) \\(")
      set(path ${CMAKE_MATCH_1})
    elseif(resolved MATCHES "\t(/[^ \n]*/${pattern}) \\(")
      set(path ${CMAKE_MATCH_1})
    else()
      message(FATAL_ERROR "package: ${file} needs ${library}, which this system does not have:\n${resolved}")
    endif()
    OwnerOf(owner ${path})
    if(NOT owner)
      message(FATAL_ERROR "package: no Debian package owns ${path} (${library})")
    endif()
    ExpectDepends("${runtime_depends}" ${owner} "${file} (${library})")
  endforeach()
endforeach()

# libfossilkit-dev's Depends: fossilkit at this version, the package of
# every module fossilkit.pc requires and of everything
# fossilkitConfig.cmake finds.
ExpectMatch("${dev_depends}" "(^|, )fossilkit \\(= ${VERSION}\\)(,|$)" "libfossilkit-dev's Depends")
file(READ ${root}/usr/${LIBDIR}/pkgconfig/fossilkit.pc pc)
file(READ ${root}/usr/${LIBDIR}/cmake/fossilkit/fossilkitConfig.cmake config)
string(REGEX MATCHALL "\nRequires(\\.private)?:[^\n]*" requires "${pc}")
string(REGEX REPLACE "\nRequires(\\.private)?:" " " requires "${requires}")
if(NOT config MATCHES "foreach\\(_fossilkit_module ([^)]+)\\)")
  message(FATAL_ERROR "package: fossilkitConfig.cmake names no pkg-config modules:\n${config}")
endif()
string(REGEX REPLACE "[ ,;]+" ";" modules "${requires} ${CMAKE_MATCH_1}")
list(FILTER modules INCLUDE REGEX "^[A-Za-z]")
list(REMOVE_DUPLICATES modules)
foreach(module ${modules})
  Run(pc_dir "pkg-config: where ${module} lies" ${PKG_CONFIG} --variable=pcfiledir ${module})
  string(STRIP "${pc_dir}" pc_dir)
  OwnerOf(owner ${pc_dir}/${module}.pc)
  if(NOT owner)
    message(FATAL_ERROR "package: no Debian package owns ${pc_dir}/${module}.pc")
  endif()
  ExpectDepends("${dev_depends}" ${owner} "the pkg-config module ${module}")
endforeach()
string(REGEX MATCHALL "find_dependency\\([A-Za-z0-9_]+" found "${config}")
foreach(dependency ${found})
  string(REPLACE "find_dependency(" "" dependency ${dependency})
  if(dependency STREQUAL "Threads")
    # CMake's own module, over the C library every compiler brings.
  elseif(dependency STREQUAL "PkgConfig")
    OwnerOf(owner ${PKG_CONFIG})
    ExpectDepends("${dev_depends}" "${owner}" "find_dependency(PkgConfig) (${PKG_CONFIG})")
  else()
    message(FATAL_ERROR "package: fossilkitConfig.cmake has find_dependency(${dependency}): "
                        "which Debian package provides it?")
  endif()
endforeach()

# Unpacked, the programs run where they lie: the version, and the demo
# beside the default driver, headless, set up and quit.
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

# The node script is installed as a program, as inetd, socat and a BBS run it.
ExpectMatch("${runtime_listing}" "\n-rwxr-xr-x [^\n]* \\./${examples}/fossil-dos-node\n"
            "the mode of fossil-dos-node")

# The door recipes start the fossil-run this package holds.
foreach(recipe fossil-door@.service fossil-door.inetd.conf fossil-dos-door@.service fossil-dos-node)
  file(READ ${root}/${examples}/${recipe} text)
  set(program "")
  if(text MATCHES "\n(ExecStart=|[^#\n][^\n]* nobody )?(/[^ \n]*/fossil-run) ")
    set(program ${CMAKE_MATCH_2})
  endif()
  if(NOT program OR NOT EXISTS ${root}${program} OR IS_DIRECTORY ${root}${program})
    message(FATAL_ERROR "package: ${recipe} starts no fossil-run of the package:\n${text}")
  endif()
endforeach()

# The example door builds against the two packages as a user builds it:
# one compiler call with pkg-config's flags, and find_package. Its port
# without a carrier, it opens the port and ends at once with 0.
set(ENV{PKG_CONFIG_PATH} ${root}/usr/${LIBDIR}/pkgconfig)
Run(pc_flags "pkg-config --cflags --libs fossilkit" ${PKG_CONFIG} --cflags --libs fossilkit)
ExpectMatch("${pc_flags}" "-I${root}/usr/" "pkg-config --cflags fossilkit")
separate_arguments(pc_flags UNIX_COMMAND "${pc_flags}")
separate_arguments(sanitizer_flags UNIX_COMMAND "${SANITIZER_FLAGS}")
Run(ignored "building the example door with pkg-config's flags"
    ${CXX_COMPILER} -std=c++20 ${sanitizer_flags} ${root}/${examples}/echo_door.cc ${pc_flags}
    -o ${WORK_DIR}/echo-door)
Run(ignored "building the first program with pkg-config's flags"
    ${CXX_COMPILER} -std=c++20 ${sanitizer_flags} ${root}/${examples}/hello.cc ${pc_flags}
    -o ${WORK_DIR}/hello)
Run(ignored "configuring the example door against the packages"
    ${CMAKE_COMMAND} -S ${root}/${examples} -B ${WORK_DIR}/door-build -G ${GENERATOR}
    -DCMAKE_MAKE_PROGRAM=${MAKE_PROGRAM} -DCMAKE_CXX_COMPILER=${CXX_COMPILER}
    "-DCMAKE_CXX_FLAGS=${SANITIZER_FLAGS}" -DCMAKE_PREFIX_PATH=${root}/usr -DCMAKE_FIND_USE_PACKAGE_REGISTRY=OFF
    -DCMAKE_FIND_USE_SYSTEM_PACKAGE_REGISTRY=OFF)
Run(ignored "building the example door against the packages"
    ${CMAKE_COMMAND} --build ${WORK_DIR}/door-build)
set(ENV{LD_LIBRARY_PATH} ${root}/usr/${LIBDIR})
foreach(door ${WORK_DIR}/echo-door ${WORK_DIR}/door-build/echo-door)
  Run(ignored "the example door ${door}"
      ${root}/usr/bin/fossil-run --console detached --port 0=null -- ${door})
endforeach()
# The first program, built both ways, run as the README's walk-through
# runs it: a caller on the pty types and reads the answer.
if(PYTHON)
  foreach(hello ${WORK_DIR}/hello ${WORK_DIR}/door-build/hello)
    Run(ignored "the first program ${hello}" ${PYTHON} ${FIRST_PROGRAM}
        ${root}/usr/bin/fossil-run ${hello} ${WORK_DIR}/walk-through)
  endforeach()
endif()
unset(ENV{LD_LIBRARY_PATH})

# The man page as `man` shows it from the unpacked tree.
find_program(MAN man)
if(MAN)
  set(ENV{MANPAGER} cat)
  set(ENV{MANWIDTH} 80)
  Run(page "man fossil-run" ${MAN} --manpath=${root}/usr/share/man fossil-run)
  ExpectMatch("${page}" "PORT KINDS" "man fossil-run")
endif()
message(STATUS "package: ${runtime_deb} and ${dev_deb} checked")
