# Where the end-to-end tests find the programs they start: TARVELIN and
# TARVELIN_BUILD (programs and tools at their places in the build tree). A
# cross build gives them wrappers that start each program under the
# emulator, at the same places under build/emulated.
set(e2e_build ${CMAKE_BINARY_DIR})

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

if(CMAKE_CROSSCOMPILING_EMULATOR)
  set(e2e_build ${CMAKE_BINARY_DIR}/emulated)
  file(REMOVE_RECURSE ${e2e_build})  # no wrapper outlives its program
  list(JOIN CMAKE_CROSSCOMPILING_EMULATOR " " e2e_emulator)
  tarvelin_executables(${PROJECT_SOURCE_DIR} programs)
  foreach(program ${programs})
    file(GENERATE
         OUTPUT ${e2e_build}/$<PATH:RELATIVE_PATH,$<TARGET_FILE:${program}>,${CMAKE_BINARY_DIR}>
         CONTENT "#!/bin/sh\nexec ${e2e_emulator} '$<TARGET_FILE:${program}>' \"$@\"\n"
         FILE_PERMISSIONS OWNER_READ OWNER_WRITE OWNER_EXECUTE GROUP_READ GROUP_EXECUTE
                          WORLD_READ WORLD_EXECUTE)
  endforeach()
endif()
set(e2e_tarvelin ${e2e_build}/$<PATH:RELATIVE_PATH,$<TARGET_FILE:tarvelin>,${CMAKE_BINARY_DIR}>)
set(e2e_environment "TARVELIN=${e2e_tarvelin};TARVELIN_BUILD=${e2e_build}")
