# SPDX-FileCopyrightText: 2026 The Tarvelin developers
# SPDX-License-Identifier: BSD-2-Clause

# Manual pages: Markdown in doc/man/NAME.SECTION.md, turned into roff by
# pandoc at build time into <build>/man/, and installed with the program or
# library they document, dated with the release (TARVELIN_RELEASE_DATE).
# Without pandoc the build goes on without them.
include_guard(GLOBAL)
include(GNUInstallDirs)

find_program(PANDOC_EXECUTABLE pandoc)
if(NOT PANDOC_EXECUTABLE)
  message(STATUS "manual pages: not built (pandoc not found; Debian: pandoc)")
endif()
set(KORVA_MAN_DIR ${CMAKE_BINARY_DIR}/man)
# Put after each page's .TH: the pages are full of long identifiers, which
# read better unhyphenated (groff's man macros hyphenate every paragraph
# unless HY is 0) and not stretched to the right margin.
set(KORVA_MAN_PREAMBLE ${CMAKE_BINARY_DIR}/man-preamble.roff)
file(CONFIGURE OUTPUT ${KORVA_MAN_PREAMBLE} CONTENT ".nr HY 0\n.nh\n" @ONLY)

# korva_man_page(NAME SECTION) builds doc/man/NAME.SECTION.md into
# NAME.SECTION and installs it in man/manSECTION.
function(korva_man_page name section)
  if(NOT PANDOC_EXECUTABLE)
    return()
  endif()
  set(source ${PROJECT_SOURCE_DIR}/doc/man/${name}.${section}.md)
  set(page ${KORVA_MAN_DIR}/${name}.${section})
  add_custom_command(
    OUTPUT ${page}
    COMMAND ${CMAKE_COMMAND} -E make_directory ${KORVA_MAN_DIR}
    COMMAND ${PANDOC_EXECUTABLE} --standalone --from markdown-smart --to man
            --metadata "footer=Tarvelin ${PROJECT_VERSION}" --metadata "date=${TARVELIN_RELEASE_DATE}"
            --variable adjusting=l --include-before-body ${KORVA_MAN_PREAMBLE}
            --output ${page} ${source}
    COMMAND ${CMAKE_COMMAND} -DPAGE=${page} -P ${CMAKE_CURRENT_FUNCTION_LIST_DIR}/man_tidy.cmake
    DEPENDS ${source} ${KORVA_MAN_PREAMBLE} ${CMAKE_CURRENT_FUNCTION_LIST_DIR}/man_tidy.cmake
    COMMENT "Manual page ${name}(${section})"
    VERBATIM)
  add_custom_target(man_${name}_${section} ALL DEPENDS ${page})
  install(FILES ${page} DESTINATION ${CMAKE_INSTALL_MANDIR}/man${section})
  set_property(GLOBAL APPEND PROPERTY KORVA_MAN_PAGES ${page})
endfunction()
