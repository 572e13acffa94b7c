# SPDX-License-Identifier: MIT
# Every source file names its licence in its first lines, as distributions'
# licence checkers read it.
file(GLOB_RECURSE sources RELATIVE ${SOURCE_DIR}
     ${SOURCE_DIR}/gate/* ${SOURCE_DIR}/fossil/* ${SOURCE_DIR}/demo/* ${SOURCE_DIR}/platform/*
     ${SOURCE_DIR}/tests/* ${SOURCE_DIR}/bench/* ${SOURCE_DIR}/fuzz/* ${SOURCE_DIR}/scripts/*
     ${SOURCE_DIR}/cmake/* ${SOURCE_DIR}/man/* ${SOURCE_DIR}/contrib/* ${SOURCE_DIR}/examples/*)
list(APPEND sources CMakeLists.txt)
set(missing "")
foreach(source IN LISTS sources)
  if(NOT source MATCHES "(\\.(cc|h|py|sh|cmake|in|1|service|socket|dict|asm|inc)|CMakeLists\\.txt)$"
     AND NOT source MATCHES "^contrib/bash-completion/")
    continue()
  endif()
  file(STRINGS ${SOURCE_DIR}/${source} head LIMIT_COUNT 2)
  if(NOT head MATCHES "SPDX-License-Identifier: MIT")
    string(APPEND missing "  ${source}\n")
  endif()
endforeach()
if(missing)
  message(FATAL_ERROR "no SPDX-License-Identifier line in:\n${missing}")
endif()
