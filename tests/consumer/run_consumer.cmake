# SPDX-License-Identifier: MIT
# Runs as `cmake -P`: builds the consumer program against fossilkit, runs it
# headless and checks what it reports.
#   MODE=find_package      install FOSSILKIT_BINARY_DIR into a fresh prefix,
#                          check the installed headers, build the program
#                          with find_package(fossilkit)
#   MODE=pkg_config        the same install, the program built by one
#                          compiler call with $(pkg-config --cflags --libs fossilkit)
#   MODE=add_subdirectory  the program built with fossilkit's sources as a
#                          subproject
cmake_minimum_required(VERSION 3.22)

function(Step what)
  execute_process(COMMAND ${ARGN} RESULT_VARIABLE status OUTPUT_VARIABLE out
                  ERROR_VARIABLE out)
  if(NOT status EQUAL 0)
    message(FATAL_ERROR "consumer: ${what} failed (${status}):\n${out}")
  endif()
endfunction()

# Headless: input from /dev/null, the screen to the output when the run ends.
function(ExpectReport program)
  unset(ENV{FOSSILKIT_DRIVER})
  execute_process(COMMAND ${program} INPUT_FILE /dev/null RESULT_VARIABLE status
                  OUTPUT_VARIABLE out ERROR_VARIABLE err TIMEOUT 60)
  set(expected "consumer: fossilkit ${VERSION}, init 0, echo K, output room, revision 5, rate 38400")
  if(NOT status EQUAL 0 OR NOT out MATCHES "(^|\n)${expected}\n")
    message(FATAL_ERROR "consumer: ${program} ran with status ${status}\n"
                        "expected on its output: ${expected}\n"
                        "output:\n${out}\nerrors:\n${err}")
  endif()
  message(STATUS "consumer: ${program} reported \"${expected}\"")
endfunction()

file(REMOVE_RECURSE ${WORK_DIR})
set(prefix ${WORK_DIR}/prefix)
set(build ${WORK_DIR}/build)
set(configure
    ${CMAKE_COMMAND} -S ${SOURCE_DIR} -B ${build} -G ${GENERATOR}
    -DCMAKE_MAKE_PROGRAM=${MAKE_PROGRAM}
    -DCMAKE_BUILD_TYPE=${CONFIG}
    -DCMAKE_CXX_COMPILER=${CXX_COMPILER}
    -DCMAKE_CXX_FLAGS=${CXX_FLAGS}
    -DCMAKE_EXE_LINKER_FLAGS=${LINKER_FLAGS}
    -DCMAKE_SHARED_LINKER_FLAGS=${LINKER_FLAGS}
    # Only the prefix made here may be found, never an installed fossilkit.
    -DCMAKE_FIND_USE_PACKAGE_REGISTRY=OFF
    -DCMAKE_FIND_USE_SYSTEM_PACKAGE_REGISTRY=OFF)

if(MODE STREQUAL "add_subdirectory")
  Step("configuring with fossilkit as a subproject"
       ${configure} -DFOSSILKIT_SOURCE_DIR=${FOSSILKIT_SOURCE_DIR}
       -DBUILD_SHARED_LIBS=${SHARED})
  # Parallel, but not as wide as the machine: other tests run beside it.
  Step("building with fossilkit as a subproject"
       ${CMAKE_COMMAND} --build ${build} --config ${CONFIG} -j 4)
  ExpectReport(${build}/consumer)
  ExpectReport(${build}/consumer_plugin_host)
  return()
elseif(NOT MODE MATCHES "^(find_package|pkg_config)$")
  message(FATAL_ERROR "consumer: unknown MODE '${MODE}'")
endif()

Step("installing" ${CMAKE_COMMAND} --install ${FOSSILKIT_BINARY_DIR} --config ${CONFIG}
     --prefix ${prefix})

if(MODE STREQUAL "find_package")
  # Only the public headers, each of them, and nothing else under include/.
  file(GLOB_RECURSE installed RELATIVE ${prefix}/include ${prefix}/include/*)
  list(SORT installed)
  set(expected ${PUBLIC_HEADERS})
  list(TRANSFORM expected PREPEND fossilkit/)
  list(SORT expected)
  if(NOT installed STREQUAL expected)
    message(FATAL_ERROR "consumer: the install's include/ holds\n  ${installed}\n"
                        "but the public headers are\n  ${expected}")
  endif()

  Step("configuring against the install" ${configure} -DCMAKE_PREFIX_PATH=${prefix})
  file(STRINGS ${build}/CMakeCache.txt found_dir REGEX "^fossilkit_DIR:")
  if(NOT found_dir MATCHES "=${prefix}/")
    message(FATAL_ERROR "consumer: fossilkit found outside the fresh prefix: ${found_dir}")
  endif()
  Step("building" ${CMAKE_COMMAND} --build ${build} --config ${CONFIG})
  ExpectReport(${build}/consumer)
  ExpectReport(${build}/consumer_plugin_host)
  return()
endif()

# pkg-config: this prefix's file alone, as a user with PKG_CONFIG_PATH set.
find_program(PKG_CONFIG pkg-config REQUIRED)
set(ENV{PKG_CONFIG_PATH} ${prefix}/${LIBDIR}/pkgconfig)
execute_process(COMMAND ${PKG_CONFIG} --cflags --libs fossilkit RESULT_VARIABLE status
                OUTPUT_VARIABLE pc_flags ERROR_VARIABLE err OUTPUT_STRIP_TRAILING_WHITESPACE)
if(NOT status EQUAL 0 OR NOT pc_flags MATCHES "-I${prefix}/")
  message(FATAL_ERROR "consumer: pkg-config --cflags --libs fossilkit (${status}): ${pc_flags}${err}")
endif()
separate_arguments(pc_flags UNIX_COMMAND "${pc_flags}")
separate_arguments(cxx_flags UNIX_COMMAND "${CXX_FLAGS} ${LINKER_FLAGS}")
file(MAKE_DIRECTORY ${build})
Step("compiling and linking with pkg-config's flags"
     ${CXX_COMPILER} -std=c++20 ${cxx_flags} ${SOURCE_DIR}/main.cc ${SOURCE_DIR}/program.cc
     ${pc_flags} -o ${build}/consumer)
# A shared install outside the system's library path, as its user runs it.
set(ENV{LD_LIBRARY_PATH} ${prefix}/${LIBDIR})
ExpectReport(${build}/consumer)
