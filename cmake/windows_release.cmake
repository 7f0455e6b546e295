# The Windows release, cpack -G ZIP: vekarchive-VERSION-win64.zip, a folder holding the
# executables, the README's Windows section and the licence as text with CR LF, and the manual
# pages in English and Italian as HTML, which any browser shows.

install(TARGETS vekarchive RUNTIME DESTINATION .)

# Text as Notepad and the console's type show it: every line ends with CR LF.
function(vekarchive_windows_text output text)
  string(REPLACE "\r\n" "\n" text "${text}")
  string(REPLACE "\n" "\r\n" text "${text}")
  file(WRITE ${output} "${text}")
endfunction()

# README-windows.txt: the README's section on Windows, from its heading to the next one.
set_property(DIRECTORY APPEND PROPERTY CMAKE_CONFIGURE_DEPENDS ${PROJECT_SOURCE_DIR}/README.md
  ${PROJECT_SOURCE_DIR}/LICENSE)
file(READ ${PROJECT_SOURCE_DIR}/README.md VEKARCHIVE_README)
string(FIND "${VEKARCHIVE_README}" "\n## On Windows\n" VEKARCHIVE_WINDOWS_START)
if(VEKARCHIVE_WINDOWS_START LESS 0)
  message(FATAL_ERROR "README.md has no section \"## On Windows\" for README-windows.txt")
endif()
math(EXPR VEKARCHIVE_WINDOWS_START "${VEKARCHIVE_WINDOWS_START} + 1")
string(SUBSTRING "${VEKARCHIVE_README}" ${VEKARCHIVE_WINDOWS_START} -1 VEKARCHIVE_WINDOWS)
string(FIND "${VEKARCHIVE_WINDOWS}" "\n## " VEKARCHIVE_WINDOWS_END)
string(SUBSTRING "${VEKARCHIVE_WINDOWS}" 0 ${VEKARCHIVE_WINDOWS_END} VEKARCHIVE_WINDOWS)
string(STRIP "${VEKARCHIVE_WINDOWS}" VEKARCHIVE_WINDOWS)
vekarchive_windows_text(${PROJECT_BINARY_DIR}/release/README-windows.txt
  "vekarchive ${PROJECT_VERSION} for Windows\n\n${VEKARCHIVE_WINDOWS}\n")
file(READ ${PROJECT_SOURCE_DIR}/LICENSE VEKARCHIVE_LICENCE)
vekarchive_windows_text(${PROJECT_BINARY_DIR}/release/LICENSE.txt "${VEKARCHIVE_LICENCE}")
install(FILES ${PROJECT_BINARY_DIR}/release/README-windows.txt
  ${PROJECT_BINARY_DIR}/release/LICENSE.txt DESTINATION .)

set(VEKARCHIVE_PAGES vekarchive)
if(TARGET vekarchive-csv)
  install(TARGETS vekarchive-csv RUNTIME DESTINATION .)
  list(APPEND VEKARCHIVE_PAGES vekarchive-csv)
  # libcsv, linked into the companion, is under the LGPL 2.1, whose text goes beside it.
  get_filename_component(VEKARCHIVE_LIBCSV_ROOT ${CSV_INCLUDE_DIR} DIRECTORY)
  if(EXISTS ${VEKARCHIVE_LIBCSV_ROOT}/share/COPYING.LESSER)
    file(READ ${VEKARCHIVE_LIBCSV_ROOT}/share/COPYING.LESSER VEKARCHIVE_LIBCSV_LICENCE)
    vekarchive_windows_text(${PROJECT_BINARY_DIR}/release/libcsv/COPYING.LESSER.txt
      "${VEKARCHIVE_LIBCSV_LICENCE}")
    install(FILES ${PROJECT_BINARY_DIR}/release/libcsv/COPYING.LESSER.txt DESTINATION libcsv)
  endif()
endif()

# The manual pages as HTML (mandoc), each language in a folder of its own.
find_program(VEKARCHIVE_MANDOC mandoc)
if(VEKARCHIVE_MANDOC)
  set(VEKARCHIVE_HTML)
  foreach(page ${VEKARCHIVE_PAGES})
    foreach(language "" it/)
      set(html ${PROJECT_BINARY_DIR}/release/doc/${language}${page}.html)
      add_custom_command(OUTPUT ${html}
        COMMAND ${CMAKE_COMMAND} -E make_directory ${PROJECT_BINARY_DIR}/release/doc/${language}
        COMMAND ${VEKARCHIVE_MANDOC} -K utf-8 -T html
          ${PROJECT_SOURCE_DIR}/man/${language}${page}.1 > ${html}
        DEPENDS ${PROJECT_SOURCE_DIR}/man/${language}${page}.1
        COMMENT "Manual page ${language}${page} as HTML")
      list(APPEND VEKARCHIVE_HTML ${html})
      install(FILES ${html} DESTINATION doc/${language})
    endforeach()
  endforeach()
  add_custom_target(vekarchive_manual_html ALL DEPENDS ${VEKARCHIVE_HTML})
else()
  message(STATUS "mandoc not found (apt-get install mandoc): the release has no manual pages")
endif()

set(CPACK_PACKAGE_NAME vekarchive)
set(CPACK_PACKAGE_VERSION ${PROJECT_VERSION})
set(CPACK_PACKAGE_VENDOR "vekarchive developers")
set(CPACK_SYSTEM_NAME win64)
set(CPACK_GENERATOR ZIP)
set(CPACK_STRIP_FILES ON)
include(CPack)
