# Where the end-to-end tests find the programs they start: TARVELIN and
# TARVELIN_BUILD (programs and tools at their places in the build tree). A
# cross build gives them wrappers that start each program under the
# emulator, at the same places under build/emulated, and names the emulator
# in TARVELIN_EMULATOR for the few tests that cannot run under it.
set(e2e_build ${CMAKE_BINARY_DIR})
set(e2e_emulator "")
if(CMAKE_CROSSCOMPILING_EMULATOR)
  set(e2e_build ${CMAKE_BINARY_DIR}/emulated)
  list(JOIN CMAKE_CROSSCOMPILING_EMULATOR " " e2e_emulator)
  foreach(program tarvelin korvapack korva decode_in_memory)
    if(TARGET ${program})
      file(GENERATE
           OUTPUT ${e2e_build}/$<PATH:RELATIVE_PATH,$<TARGET_FILE:${program}>,${CMAKE_BINARY_DIR}>
           CONTENT "#!/bin/sh\nexec ${e2e_emulator} '$<TARGET_FILE:${program}>' \"$@\"\n"
           FILE_PERMISSIONS OWNER_READ OWNER_WRITE OWNER_EXECUTE GROUP_READ GROUP_EXECUTE
                            WORLD_READ WORLD_EXECUTE)
    endif()
  endforeach()
endif()
set(e2e_tarvelin ${e2e_build}/$<PATH:RELATIVE_PATH,$<TARGET_FILE:tarvelin>,${CMAKE_BINARY_DIR}>)
set(e2e_environment
    "TARVELIN=${e2e_tarvelin};TARVELIN_BUILD=${e2e_build};TARVELIN_EMULATOR=${e2e_emulator}")
