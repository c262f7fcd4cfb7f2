# SPDX-FileCopyrightText: 2026 The Tarvelin developers
# SPDX-License-Identifier: BSD-2-Clause

# Where the tests that start programs themselves (tests/e2e, tests/package)
# find them. tarvelin_test_program(<target> <var>) names the program to
# start: natively the program itself; in a cross build a wrapper that starts
# it under the emulator, at the same place under build/emulated. e2e_build
# (TARVELIN_BUILD) is where the wrappers sit, e2e_emulator the emulator's
# command line (TARVELIN_EMULATOR, for programs a test builds itself).
set(e2e_build ${CMAKE_BINARY_DIR})
set(e2e_emulator "")
if(CMAKE_CROSSCOMPILING_EMULATOR)
  set(e2e_build ${CMAKE_BINARY_DIR}/emulated)
  list(JOIN CMAKE_CROSSCOMPILING_EMULATOR " " e2e_emulator)
endif()

function(tarvelin_test_program target var)
  set(${var} ${e2e_build}/$<PATH:RELATIVE_PATH,$<TARGET_FILE:${target}>,${CMAKE_BINARY_DIR}>
      PARENT_SCOPE)
endfunction()

# Every executable target defined in `dir` and below.
function(tarvelin_executables dir out)
  set(found "")
  get_property(targets DIRECTORY ${dir} PROPERTY BUILDSYSTEM_TARGETS)
  foreach(target ${targets})
    get_target_property(type ${target} TYPE)
    if(type STREQUAL "EXECUTABLE")
      list(APPEND found ${target})
    endif()
  endforeach()
  get_property(subdirs DIRECTORY ${dir} PROPERTY SUBDIRECTORIES)
  foreach(subdir ${subdirs})
    tarvelin_executables(${subdir} below)
    list(APPEND found ${below})
  endforeach()
  set(${out} ${found} PARENT_SCOPE)
endfunction()

# The wrappers, once every directory has defined its programs.
function(tarvelin_write_wrappers)
  file(REMOVE_RECURSE ${e2e_build})  # no wrapper outlives its program
  tarvelin_executables(${PROJECT_SOURCE_DIR} programs)
  foreach(program ${programs})
    tarvelin_test_program(${program} wrapper)
    file(GENERATE OUTPUT ${wrapper}
         CONTENT "#!/bin/sh\nexec ${e2e_emulator} '$<TARGET_FILE:${program}>' \"$@\"\n"
         FILE_PERMISSIONS OWNER_READ OWNER_WRITE OWNER_EXECUTE GROUP_READ GROUP_EXECUTE
                          WORLD_READ WORLD_EXECUTE)
  endforeach()
endfunction()
if(CMAKE_CROSSCOMPILING_EMULATOR)
  cmake_language(DEFER DIRECTORY ${PROJECT_SOURCE_DIR} CALL tarvelin_write_wrappers)
endif()

tarvelin_test_program(tarvelin e2e_tarvelin)
set(e2e_environment "TARVELIN=${e2e_tarvelin};TARVELIN_BUILD=${e2e_build}")
