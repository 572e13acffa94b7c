# Runs as `cmake -P`: builds the consumer program against fossilkit and, from
# an install, runs it headless and checks what it reports.
#   MODE=find_package      install FOSSILKIT_BINARY_DIR into a fresh prefix,
#                          build the program against it and run it
#   MODE=add_subdirectory  configure the program with fossilkit's sources
cmake_minimum_required(VERSION 3.25)

function(Step what)
  execute_process(COMMAND ${ARGN} RESULT_VARIABLE status OUTPUT_VARIABLE out
                  ERROR_VARIABLE out)
  if(NOT status EQUAL 0)
    message(FATAL_ERROR "consumer: ${what} failed (${status}):\n${out}")
  endif()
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
    # Only the prefix made here may be found, never an installed fossilkit.
    -DCMAKE_FIND_USE_PACKAGE_REGISTRY=OFF
    -DCMAKE_FIND_USE_SYSTEM_PACKAGE_REGISTRY=OFF)

if(MODE STREQUAL "add_subdirectory")
  Step("configuring with fossilkit as a subproject"
       ${configure} -DFOSSILKIT_SOURCE_DIR=${FOSSILKIT_SOURCE_DIR})
  return()
elseif(NOT MODE STREQUAL "find_package")
  message(FATAL_ERROR "consumer: unknown MODE '${MODE}'")
endif()

Step("installing" ${CMAKE_COMMAND} --install ${FOSSILKIT_BINARY_DIR} --config ${CONFIG}
     --prefix ${prefix})
Step("configuring against the install" ${configure} -DCMAKE_PREFIX_PATH=${prefix})
file(STRINGS ${build}/CMakeCache.txt found_dir REGEX "^fossilkit_DIR:")
if(NOT found_dir MATCHES "=${prefix}/")
  message(FATAL_ERROR "consumer: fossilkit found outside the fresh prefix: ${found_dir}")
endif()
Step("building" ${CMAKE_COMMAND} --build ${build} --config ${CONFIG})

# Headless: input from /dev/null, the screen to the output when the run ends.
unset(ENV{FOSSILKIT_DRIVER})
execute_process(COMMAND ${build}/consumer INPUT_FILE /dev/null RESULT_VARIABLE status
                OUTPUT_VARIABLE out ERROR_VARIABLE err TIMEOUT 60)
set(expected "consumer: init 0, echo K, revision 5, rate 38400")
if(NOT status EQUAL 0 OR NOT out MATCHES "(^|\n)${expected}\n")
  message(FATAL_ERROR "consumer: the program ran with status ${status}\n"
                      "expected on its output: ${expected}\n"
                      "output:\n${out}\nerrors:\n${err}")
endif()
message(STATUS "consumer: the program reported \"${expected}\"")
