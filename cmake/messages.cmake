# The catalogues of the messages: each po/LANGUAGE.po compiled by msgfmt (gettext) into
# locale/LANGUAGE/LC_MESSAGES/vekarchive.mo beside the executables of the build, where they
# find it without an install, and installed under share/locale. po/README.md tells how a
# message is added.
find_program(MSGFMT_EXECUTABLE msgfmt REQUIRED)
set(VEKARCHIVE_LANGUAGES it)
set(VEKARCHIVE_CATALOGUES)
foreach(language ${VEKARCHIVE_LANGUAGES})
  set(catalogue ${PROJECT_BINARY_DIR}/locale/${language}/LC_MESSAGES/vekarchive.mo)
  add_custom_command(OUTPUT ${catalogue}
    COMMAND ${CMAKE_COMMAND} -E make_directory ${PROJECT_BINARY_DIR}/locale/${language}/LC_MESSAGES
    COMMAND ${MSGFMT_EXECUTABLE} --check -o ${catalogue} ${PROJECT_SOURCE_DIR}/po/${language}.po
    DEPENDS ${PROJECT_SOURCE_DIR}/po/${language}.po
    COMMENT "Compiling the ${language} messages")
  list(APPEND VEKARCHIVE_CATALOGUES ${catalogue})
  install(FILES ${catalogue} DESTINATION ${CMAKE_INSTALL_LOCALEDIR}/${language}/LC_MESSAGES)
endforeach()
add_custom_target(vekarchive_catalogues ALL DEPENDS ${VEKARCHIVE_CATALOGUES})
