# SPDX-FileCopyrightText: 2026 The Tarvelin developers
# SPDX-License-Identifier: BSD-2-Clause

# GoogleTest for the tests: the installed package, or built with the project
# from TARVELIN_GTEST_SOURCE (Debian: /usr/src/googletest), as the cross
# toolchain files ask, since no GoogleTest is installed for their targets.
set(TARVELIN_GTEST_SOURCE "" CACHE PATH "GoogleTest sources to build the tests with")
if(TARVELIN_GTEST_SOURCE)
  set(BUILD_GMOCK OFF CACHE BOOL "" FORCE)
  set(INSTALL_GTEST OFF CACHE BOOL "" FORCE)
  add_subdirectory(${TARVELIN_GTEST_SOURCE} ${CMAKE_BINARY_DIR}/googletest EXCLUDE_FROM_ALL)
  # Its own warning flags, not the project's.
  set_target_properties(gtest gtest_main PROPERTIES COMPILE_OPTIONS "")
  if(NOT TARGET GTest::gtest)
    add_library(GTest::gtest ALIAS gtest)
    add_library(GTest::gtest_main ALIAS gtest_main)
  endif()
else()
  find_package(GTest REQUIRED)
endif()
