# SPDX-FileCopyrightText: 2026 The Tarvelin developers
# SPDX-License-Identifier: BSD-2-Clause

# Kernels: translation units built with their own instruction-set flags and
# called only when lib/cpu/dispatch.cpp finds that the processor runs them.
# Those of the target's architecture are built, with TARVELIN_KERNELS_<ARCH>
# defined for the library; every other translation unit keeps the baseline.
if(CMAKE_SYSTEM_PROCESSOR MATCHES "^(x86_64|AMD64|amd64)$")
  set(TARVELIN_KERNEL_ARCH X86_64)
else()
  set(TARVELIN_KERNEL_ARCH NONE)
endif()
if(NOT TARVELIN_KERNEL_ARCH STREQUAL "NONE")
  target_compile_definitions(korva_core PRIVATE TARVELIN_KERNELS_${TARVELIN_KERNEL_ARCH})
endif()

# tarvelin_kernel(<ARCH> <source> <flag>...): the source, built with the
# flags, for targets of that architecture only.
function(tarvelin_kernel arch source)
  if(arch STREQUAL TARVELIN_KERNEL_ARCH)
    target_sources(korva_core PRIVATE ${source})
    set_source_files_properties(${source} TARGET_DIRECTORY korva_core
                                PROPERTIES COMPILE_OPTIONS "${ARGN}")
    set_property(TARGET korva_core APPEND PROPERTY TARVELIN_KERNEL_SOURCES ${source})
  endif()
endfunction()

# A kernel's object must define no inline function that other objects may
# define too (weak and COMDAT symbols): the linker keeps one copy, and if it
# is the kernel's, baseline code would run instructions the processor may
# lack (unoptimised builds keep such copies out of line).
if(TARVELIN_TESTS AND NOT TARVELIN_KERNEL_ARCH STREQUAL "NONE" AND CMAKE_NM)
  add_test(NAME Kernels.DefineNoSharedInlineCode
           COMMAND ${CMAKE_COMMAND} -DNM=${CMAKE_NM}
                   "-DOBJECTS=$<JOIN:$<TARGET_OBJECTS:korva_core>,|>"
                   "-DKERNELS=$<JOIN:$<TARGET_PROPERTY:korva_core,TARVELIN_KERNEL_SOURCES>,|>"
                   -P ${CMAKE_CURRENT_LIST_DIR}/check_kernel_objects.cmake)
endif()
