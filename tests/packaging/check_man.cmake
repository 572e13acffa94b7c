# SPDX-License-Identifier: MIT
# Runs as `cmake -P`: PAGE through groff's man macros with every warning
# on; any warning or error fails.
execute_process(COMMAND ${GROFF} -man -ww -z ${PAGE} RESULT_VARIABLE status
                OUTPUT_VARIABLE out ERROR_VARIABLE err)
if(NOT status EQUAL 0 OR NOT "${out}${err}" STREQUAL "")
  message(FATAL_ERROR "groff -man -ww on ${PAGE} (status ${status}):\n${out}${err}")
endif()
