# Installation and the Debian package: the program, its companions and the manual pages.
include(GNUInstallDirs)

add_subdirectory(src/utf8)

# The terminal tests of the main suite drive the companion too.
if(TARGET vekarchive_tests)
  target_compile_definitions(vekarchive_tests PRIVATE
    VEKARCHIVE_UTF8_EXECUTABLE="$<TARGET_FILE:vekarchive-utf8>")
  add_dependencies(vekarchive_tests vekarchive-utf8)
endif()

install(TARGETS vekarchive vekarchive-utf8 RUNTIME DESTINATION ${CMAKE_INSTALL_BINDIR})
# The manual pages go out compressed, as Debian keeps them; man reads them either way.
set(VEKARCHIVE_MAN_PAGES)
foreach(page vekarchive.1 vekarchive-utf8.1 vekarchive-csv.1)
  set(compressed ${PROJECT_BINARY_DIR}/man/${page}.gz)
  add_custom_command(OUTPUT ${compressed}
    COMMAND ${CMAKE_COMMAND} -E copy ${PROJECT_SOURCE_DIR}/man/${page} ${PROJECT_BINARY_DIR}/man/${page}
    COMMAND gzip -9 -n -f ${PROJECT_BINARY_DIR}/man/${page}
    DEPENDS ${PROJECT_SOURCE_DIR}/man/${page}
    COMMENT "Compressing the manual page ${page}")
  list(APPEND VEKARCHIVE_MAN_PAGES ${compressed})
endforeach()
add_custom_target(vekarchive_man_pages ALL DEPENDS ${VEKARCHIVE_MAN_PAGES})
install(FILES ${VEKARCHIVE_MAN_PAGES} DESTINATION ${CMAKE_INSTALL_MANDIR}/man1)
# The Italian pages, from man/it/, beside the others in man/it/man1.
set(VEKARCHIVE_MAN_PAGES_IT)
foreach(page vekarchive-csv.1)
  set(compressed ${PROJECT_BINARY_DIR}/man/it/${page}.gz)
  add_custom_command(OUTPUT ${compressed}
    COMMAND ${CMAKE_COMMAND} -E copy ${PROJECT_SOURCE_DIR}/man/it/${page} ${PROJECT_BINARY_DIR}/man/it/${page}
    COMMAND gzip -9 -n -f ${PROJECT_BINARY_DIR}/man/it/${page}
    DEPENDS ${PROJECT_SOURCE_DIR}/man/it/${page}
    COMMENT "Compressing the Italian manual page ${page}")
  list(APPEND VEKARCHIVE_MAN_PAGES_IT ${compressed})
endforeach()
add_custom_target(vekarchive_man_pages_it ALL DEPENDS ${VEKARCHIVE_MAN_PAGES_IT})
install(FILES ${VEKARCHIVE_MAN_PAGES_IT} DESTINATION ${CMAKE_INSTALL_MANDIR}/it/man1)

set(CPACK_PACKAGE_NAME vekarchive)
set(CPACK_PACKAGE_VERSION ${PROJECT_VERSION})
set(CPACK_PACKAGE_VENDOR "vekarchive developers")
set(CPACK_PACKAGE_CONTACT "vekarchive maintainers <maintainers@vekarchive.invalid>")
set(CPACK_PACKAGE_DESCRIPTION_SUMMARY "archive of the contents of a monthly games magazine")
# One string, lines under 80 columns as Debian wants them (a ";" would split a CMake list).
string(CONCAT CPACK_PACKAGE_DESCRIPTION
  "An interactive console program, in Italian, that keeps the games reviewed\n"
  "in each issue of a monthly games magazine (month, year, score, title) and\n"
  "the previews (month, year, title) in two files of fixed-size records,\n"
  "games.dat and prev.dat, in the current directory. It adds the records of\n"
  "one issue in a batch, finds one by its exact title, changes or deletes it,\n"
  "and writes the records of one month to a text file for printing.\n"
  "\n"
  "The program speaks code page 437. vekarchive-utf8 runs it at a UTF-8\n"
  "terminal or from a UTF-8 script, converting both ways. vekarchive-csv\n"
  "writes a list as CSV for a spreadsheet, imports one, and checks the files.")
set(CPACK_GENERATOR DEB)
set(CPACK_DEBIAN_PACKAGE_MAINTAINER "${CPACK_PACKAGE_CONTACT}")
set(CPACK_DEBIAN_PACKAGE_SECTION misc)
set(CPACK_DEBIAN_PACKAGE_PRIORITY optional)
set(CPACK_DEBIAN_FILE_NAME DEB-DEFAULT)
# The dependencies are read off the shared libraries that the executables link (dpkg-shlibdeps).
set(CPACK_DEBIAN_PACKAGE_SHLIBDEPS ON)
include(CPack)
