# SPDX-License-Identifier: MIT
# DOS programs of our own, written for nasm and assembled in the build as
# flat binaries (.COM images), for the tests and benchmarks of the hosted PC.
find_program(FOSSILKIT_NASM nasm)
if(NOT FOSSILKIT_NASM)
  message(FATAL_ERROR "nasm not found: the DOS test programs are assembled with it "
                      "(Debian package nasm)")
endif()

# fossilkit_dos_programs(TARGET SOURCES a.asm ... [EXE_SOURCES b.asm ...]):
# each NAME.asm becomes NAME.com in the current build directory (`nasm -f
# bin`, every warning an error), or NAME.exe for a source that writes its
# own MZ header; building TARGET builds them all.
function(fossilkit_dos_programs target)
  cmake_parse_arguments(P "" "" "SOURCES;EXE_SOURCES" ${ARGN})
  set(outputs)
  foreach(source ${P_SOURCES} ${P_EXE_SOURCES})
    get_filename_component(name ${source} NAME_WE)
    get_filename_component(path ${source} ABSOLUTE)
    get_filename_component(dir ${path} DIRECTORY)
    set(extension com)
    if(source IN_LIST P_EXE_SOURCES)
      set(extension exe)
    endif()
    set(output ${CMAKE_CURRENT_BINARY_DIR}/${name}.${extension})
    add_custom_command(
      OUTPUT ${output}
      COMMAND ${FOSSILKIT_NASM} -f bin -w+all -Werror -I ${dir}/ -MD ${output}.d
              -o ${output} ${path}
      DEPENDS ${path}
      DEPFILE ${output}.d
      COMMENT "Assembling ${name}.${extension}"
      VERBATIM)
    list(APPEND outputs ${output})
  endforeach()
  add_custom_target(${target} ALL DEPENDS ${outputs})
endfunction()
