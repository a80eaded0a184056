# Installation as a Linux desktop program: the executables in bin/, the language files (and the map data when
# built) in share/tessaly/, a desktop entry, the icon in the hicolor theme and the man page of tessaly-cli.
# The programs look for their data beside themselves first, then in ../share/tessaly/.
include(GNUInstallDirs)

set(TESSALY_DATA_DESTINATION ${CMAKE_INSTALL_DATADIR}/tessaly)
foreach(program tessaly tessaly-cli tessaly-cli-thumbnail tessaly-cli-locate tessaly-cli-maps)
  if(TARGET ${program})
    install(TARGETS ${program} RUNTIME DESTINATION ${CMAKE_INSTALL_BINDIR})
  endif()
endforeach()
install(FILES ${TESSALY_LANGUAGE_FILES} DESTINATION ${TESSALY_DATA_DESTINATION}/Language)
install(DIRECTORY ${CMAKE_RUNTIME_OUTPUT_DIRECTORY}/geo/ DESTINATION ${TESSALY_DATA_DESTINATION}/geo
        OPTIONAL FILES_MATCHING PATTERN "*.bin")
install(FILES ${CMAKE_SOURCE_DIR}/resources/tessaly.desktop DESTINATION ${CMAKE_INSTALL_DATADIR}/applications)
install(FILES ${CMAKE_SOURCE_DIR}/resources/tessaly.svg
        DESTINATION ${CMAKE_INSTALL_DATADIR}/icons/hicolor/scalable/apps)
install(FILES ${CMAKE_SOURCE_DIR}/resources/tessaly-cli.1 DESTINATION ${CMAKE_INSTALL_MANDIR}/man1)

# cpack -G DEB: a package for Debian 12; the libraries it needs are found by dpkg-shlibdeps.
set(CPACK_PACKAGE_NAME tessaly)
set(CPACK_PACKAGE_VERSION ${PROJECT_VERSION})
set(CPACK_PACKAGE_VENDOR Quillmont)
set(CPACK_PACKAGE_CONTACT "Quillmont <tessaly@quillmont.invalid>")
set(CPACK_PACKAGE_DESCRIPTION_SUMMARY "Removes the GPS position from copies of JPEG photos")
set(CPACK_PACKAGE_DESCRIPTION
    "Tessaly lists JPEG photos, shows which carry a GPS position, and writes copies of them with the GPS data\n"
    "removed, leaving the image data and every other piece of metadata as it was. tessaly-cli does the same in\n"
    "batch.")
set(CPACK_PACKAGING_INSTALL_PREFIX /usr)
set(CPACK_DEBIAN_FILE_NAME DEB-DEFAULT)
set(CPACK_DEBIAN_PACKAGE_SECTION graphics)
set(CPACK_DEBIAN_PACKAGE_SHLIBDEPS ON)
set(CPACK_DEBIAN_PACKAGE_DEPENDS "fonts-noto-cjk")
# The toolkit's own texts (message box buttons, the file dialog) in Chinese.
set(CPACK_DEBIAN_PACKAGE_RECOMMENDS "qt6-translations-l10n")
set(CPACK_STRIP_FILES ON)
include(CPack)
