# SPDX-FileCopyrightText: 2026 The Tarvelin developers
# SPDX-License-Identifier: BSD-2-Clause

# Installing libkorva: the shared library (Korva::korva), the static one
# (Korva::korva_static, libkorva.a), korva.h, korva.pc and the CMake package,
# and the library's manual page. The programs install themselves beside
# their targets.
include(GNUInstallDirs)
include(CMakePackageConfigHelpers)
include(${CMAKE_CURRENT_LIST_DIR}/ManPages.cmake)

set(KORVA_CMAKE_DIR ${CMAKE_INSTALL_LIBDIR}/cmake/Korva)

# The installed names, for a project that builds this tree as its own part
# (add_subdirectory, FetchContent).
add_library(Korva::korva ALIAS korva)
add_library(Korva::korva_static ALIAS korva_core)

set_target_properties(korva PROPERTIES PUBLIC_HEADER ${PROJECT_SOURCE_DIR}/include/korva.h)
set_target_properties(korva_core PROPERTIES EXPORT_NAME korva_static)
install(TARGETS korva korva_core EXPORT KorvaTargets
        LIBRARY DESTINATION ${CMAKE_INSTALL_LIBDIR}
        ARCHIVE DESTINATION ${CMAKE_INSTALL_LIBDIR}
        PUBLIC_HEADER DESTINATION ${CMAKE_INSTALL_INCLUDEDIR}
        INCLUDES DESTINATION ${CMAKE_INSTALL_INCLUDEDIR})
install(EXPORT KorvaTargets NAMESPACE Korva:: DESTINATION ${KORVA_CMAKE_DIR})

configure_package_config_file(${CMAKE_CURRENT_LIST_DIR}/KorvaConfig.cmake.in
                              ${CMAKE_BINARY_DIR}/KorvaConfig.cmake
                              INSTALL_DESTINATION ${KORVA_CMAKE_DIR})
write_basic_package_version_file(${CMAKE_BINARY_DIR}/KorvaConfigVersion.cmake
                                 VERSION ${PROJECT_VERSION} COMPATIBILITY SameMajorVersion)
install(FILES ${CMAKE_BINARY_DIR}/KorvaConfig.cmake ${CMAKE_BINARY_DIR}/KorvaConfigVersion.cmake
        DESTINATION ${KORVA_CMAKE_DIR})

# korva.pc states its prefix literally, as distributions want it: the prefix
# installed to, so that `cmake --install --prefix` is honoured (the file is
# written at install time). A staged install (DESTDIR) is used through
# PKG_CONFIG_SYSROOT_DIR.
if(IS_ABSOLUTE "${CMAKE_INSTALL_LIBDIR}")
  set(KORVA_PC_LIBDIR ${CMAKE_INSTALL_LIBDIR})
else()
  set(KORVA_PC_LIBDIR "\${prefix}/${CMAKE_INSTALL_LIBDIR}")
endif()
if(IS_ABSOLUTE "${CMAKE_INSTALL_INCLUDEDIR}")
  set(KORVA_PC_INCLUDEDIR ${CMAKE_INSTALL_INCLUDEDIR})
else()
  set(KORVA_PC_INCLUDEDIR "\${prefix}/${CMAKE_INSTALL_INCLUDEDIR}")
endif()
set(KORVA_PC_PREFIX "@KORVA_PC_PREFIX@")  # filled in at install time
configure_file(${CMAKE_CURRENT_LIST_DIR}/korva.pc.in ${CMAKE_BINARY_DIR}/korva.pc.in @ONLY)
install(CODE "
  file(READ \"${CMAKE_BINARY_DIR}/korva.pc.in\" pc)
  string(REPLACE \"@KORVA_PC_PREFIX@\" \"\${CMAKE_INSTALL_PREFIX}\" pc \"\${pc}\")
  file(WRITE \"${CMAKE_BINARY_DIR}/korva.pc\" \"\${pc}\")")
install(FILES ${CMAKE_BINARY_DIR}/korva.pc DESTINATION ${CMAKE_INSTALL_LIBDIR}/pkgconfig)

korva_man_page(korva 3)
