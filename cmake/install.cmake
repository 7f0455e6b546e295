# Installation and the Debian package: the program, its UTF-8 companion and the manual page.
include(GNUInstallDirs)

add_subdirectory(src/utf8)

# The terminal tests of the main suite drive the companion too.
if(TARGET vekarchive_tests)
  target_compile_definitions(vekarchive_tests PRIVATE
    VEKARCHIVE_UTF8_EXECUTABLE="$<TARGET_FILE:vekarchive-utf8>")
  add_dependencies(vekarchive_tests vekarchive-utf8)
endif()

install(TARGETS vekarchive vekarchive-utf8 RUNTIME DESTINATION ${CMAKE_INSTALL_BINDIR})
install(FILES man/vekarchive.1 man/vekarchive-utf8.1
        DESTINATION ${CMAKE_INSTALL_MANDIR}/man1)

set(CPACK_PACKAGE_NAME vekarchive)
set(CPACK_PACKAGE_VERSION ${PROJECT_VERSION})
set(CPACK_PACKAGE_VENDOR "vekarchive developers")
set(CPACK_PACKAGE_CONTACT "vekarchive maintainers <maintainers@vekarchive.invalid>")
set(CPACK_PACKAGE_DESCRIPTION_SUMMARY "archive of the games and previews of a monthly magazine")
set(CPACK_PACKAGE_DESCRIPTION
  "An interactive console program in Italian that keeps the games reviewed in each issue of a\n"
  "monthly games magazine (month, year, score, title) and the previews (month, year, title) in\n"
  "two files of fixed-size records, games.dat and prev.dat, in the current directory. It adds\n"
  "the records of one issue in a batch, looks one up by its exact title, changes or deletes it\n"
  "and writes the records of one month to a text file for printing. It speaks code page 437;\n"
  "vekarchive-utf8 runs it at a UTF-8 terminal or in a UTF-8 script.")
string(REPLACE ";" "" CPACK_PACKAGE_DESCRIPTION "${CPACK_PACKAGE_DESCRIPTION}")
set(CPACK_GENERATOR DEB)
set(CPACK_DEBIAN_PACKAGE_MAINTAINER "${CPACK_PACKAGE_CONTACT}")
set(CPACK_DEBIAN_PACKAGE_SECTION misc)
set(CPACK_DEBIAN_PACKAGE_PRIORITY optional)
set(CPACK_DEBIAN_FILE_NAME DEB-DEFAULT)
# The dependencies are read off the shared libraries that the executables link (dpkg-shlibdeps).
set(CPACK_DEBIAN_PACKAGE_SHLIBDEPS ON)
include(CPack)
