# Install layout: the programs side by side in bin/ (quillox-cli and quillox start the stub
# and each other from their own folder), the help page beside the desktop program (Help
# looks for it there), and the desktop integration under share/.
include(GNUInstallDirs)

set(QUILLOX_RESOURCES ${CMAKE_SOURCE_DIR}/resources)

# The help page beside the programs in the build tree too, so Help works from build/bin.
configure_file(${QUILLOX_RESOURCES}/quillox.html ${CMAKE_RUNTIME_OUTPUT_DIRECTORY}/quillox.html COPYONLY)
install(FILES ${QUILLOX_RESOURCES}/quillox.html DESTINATION ${CMAKE_INSTALL_BINDIR})

install(FILES
  ${QUILLOX_RESOURCES}/desktop/quillox.desktop
  ${QUILLOX_RESOURCES}/desktop/quillox-open.desktop
  ${QUILLOX_RESOURCES}/desktop/quillox-encrypt.desktop
  ${QUILLOX_RESOURCES}/desktop/quillox-encrypt-folder.desktop
  DESTINATION ${CMAKE_INSTALL_DATADIR}/applications)
install(FILES ${QUILLOX_RESOURCES}/desktop/quillox-mime.xml
  DESTINATION ${CMAKE_INSTALL_DATADIR}/mime/packages RENAME quillox.xml)
foreach(size 16 32 48 128)
  install(FILES ${QUILLOX_RESOURCES}/images/quillox_${size}.png
    DESTINATION ${CMAKE_INSTALL_DATADIR}/icons/hicolor/${size}x${size}/apps RENAME quillox.png)
endforeach()
install(FILES ${QUILLOX_RESOURCES}/images/quillox.svg DESTINATION ${CMAKE_INSTALL_DATADIR}/icons/hicolor/scalable/apps)
