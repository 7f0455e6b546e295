# Installation and the Debian package: the program, its companions, their manual pages, the
# licence and the changelog.
include(GNUInstallDirs)

# Windows has its own release: a zip of the executables and their documents.
if(WIN32)
  include(${CMAKE_CURRENT_LIST_DIR}/windows_release.cmake)
  return()
endif()

install(TARGETS vekarchive RUNTIME DESTINATION ${CMAKE_INSTALL_BINDIR})
vekarchive_drop_comment(vekarchive)
if(TARGET vekarchive-utf8)
  install(TARGETS vekarchive-utf8 RUNTIME DESTINATION ${CMAKE_INSTALL_BINDIR})
  vekarchive_drop_comment(vekarchive-utf8)
endif()

# What goes out compressed, as Debian keeps it: gzip -n leaves out the name and time, so that
# the same sources give the same bytes.
set(VEKARCHIVE_COMPRESSED)
function(vekarchive_compress source output)
  get_filename_component(uncompressed ${output} NAME_WLE)
  get_filename_component(directory ${output} DIRECTORY)
  add_custom_command(OUTPUT ${output}
    COMMAND ${CMAKE_COMMAND} -E copy ${source} ${directory}/${uncompressed}
    COMMAND gzip -9 -n -f ${directory}/${uncompressed}
    DEPENDS ${source}
    COMMENT "Compressing ${uncompressed}")
  set(VEKARCHIVE_COMPRESSED ${VEKARCHIVE_COMPRESSED} ${output} PARENT_SCOPE)
endfunction()

# The manual pages, in English and in Italian; man reads them compressed or not.
set(VEKARCHIVE_PAGES vekarchive.1)
if(TARGET vekarchive-utf8)
  list(APPEND VEKARCHIVE_PAGES vekarchive-utf8.1)
endif()
if(TARGET vekarchive-csv)
  install(TARGETS vekarchive-csv RUNTIME DESTINATION ${CMAKE_INSTALL_BINDIR})
  vekarchive_drop_comment(vekarchive-csv)
  list(APPEND VEKARCHIVE_PAGES vekarchive-csv.1)
endif()
foreach(page ${VEKARCHIVE_PAGES})
  vekarchive_compress(${PROJECT_SOURCE_DIR}/man/${page} ${PROJECT_BINARY_DIR}/man/${page}.gz)
  vekarchive_compress(${PROJECT_SOURCE_DIR}/man/it/${page} ${PROJECT_BINARY_DIR}/man/it/${page}.gz)
  install(FILES ${PROJECT_BINARY_DIR}/man/${page}.gz DESTINATION ${CMAKE_INSTALL_MANDIR}/man1)
  install(FILES ${PROJECT_BINARY_DIR}/man/it/${page}.gz DESTINATION ${CMAKE_INSTALL_MANDIR}/it/man1)
endforeach()

# The licence in Debian's machine-readable form, made from LICENSE so that the two never
# differ: the licence's text without its heading, every line indented by one blank and an
# empty line written as " .".
set(VEKARCHIVE_DOC_DIR ${CMAKE_INSTALL_DATADIR}/doc/vekarchive)
set_property(DIRECTORY APPEND PROPERTY CMAKE_CONFIGURE_DEPENDS ${PROJECT_SOURCE_DIR}/LICENSE)
file(READ ${PROJECT_SOURCE_DIR}/LICENSE VEKARCHIVE_LICENCE)
string(FIND "${VEKARCHIVE_LICENCE}" "Permission is hereby granted" VEKARCHIVE_LICENCE_START)
string(SUBSTRING "${VEKARCHIVE_LICENCE}" ${VEKARCHIVE_LICENCE_START} -1 VEKARCHIVE_LICENCE)
string(STRIP "${VEKARCHIVE_LICENCE}" VEKARCHIVE_LICENCE)
string(REPLACE "\n\n" "\n.\n" VEKARCHIVE_LICENCE "${VEKARCHIVE_LICENCE}")
string(REPLACE "\n" "\n " VEKARCHIVE_LICENCE "${VEKARCHIVE_LICENCE}")
file(WRITE ${PROJECT_BINARY_DIR}/doc/copyright
  "Format: https://www.debian.org/doc/packaging-manuals/copyright-format/1.0/\n"
  "Upstream-Name: vekarchive\n"
  "\n"
  "Files: *\n"
  "Copyright: 2026 the vekarchive developers\n"
  "License: Expat\n"
  " ${VEKARCHIVE_LICENCE}\n")
install(FILES ${PROJECT_BINARY_DIR}/doc/copyright DESTINATION ${VEKARCHIVE_DOC_DIR})
# The changelog, in Debian's format, for a package that is its own upstream.
vekarchive_compress(${PROJECT_SOURCE_DIR}/cmake/changelog ${PROJECT_BINARY_DIR}/doc/changelog.gz)
install(FILES ${PROJECT_BINARY_DIR}/doc/changelog.gz DESTINATION ${VEKARCHIVE_DOC_DIR})

# What lintian is told about the package, each with its reason beside it.
install(FILES ${PROJECT_SOURCE_DIR}/cmake/lintian-overrides
  DESTINATION ${CMAKE_INSTALL_DATADIR}/lintian/overrides RENAME vekarchive)

add_custom_target(vekarchive_compressed ALL DEPENDS ${VEKARCHIVE_COMPRESSED})

set(CPACK_PACKAGE_NAME vekarchive)
set(CPACK_PACKAGE_VERSION ${PROJECT_VERSION})
set(CPACK_PACKAGE_VENDOR "vekarchive developers")
# Whoever builds a package to hand out maintains it, and says how to reach them; nothing is
# made up in their place: without it, cpack -G DEB refuses to build the package.
set(VEKARCHIVE_MAINTAINER "" CACHE STRING
  "Maintainer of the Debian package, \"Name <address>\": whoever builds it to hand out")
if(VEKARCHIVE_MAINTAINER)
  set(CPACK_PACKAGE_CONTACT "${VEKARCHIVE_MAINTAINER}")
endif()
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
set(CPACK_DEBIAN_PACKAGE_MAINTAINER "${VEKARCHIVE_MAINTAINER}")
# The executables go out stripped, as Debian wants them, whatever the build type.
set(CPACK_STRIP_FILES ON)
set(CPACK_DEBIAN_PACKAGE_SECTION misc)
set(CPACK_DEBIAN_PACKAGE_PRIORITY optional)
set(CPACK_DEBIAN_FILE_NAME DEB-DEFAULT)
# The dependencies are read off the shared libraries that the executables link (dpkg-shlibdeps).
set(CPACK_DEBIAN_PACKAGE_SHLIBDEPS ON)
include(CPack)
