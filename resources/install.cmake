# Install layout (as the Debian package has it under /usr): the programs in bin/, the
# self-decrypting stub in lib/quillox/, the help page in share/quillox/, and the desktop
# integration, manual pages and completion where the desktop and the shell look. The
# programs find the stub and the help page relative to their own folder; in the build tree
# both lie beside the programs.
include(GNUInstallDirs)

set(QUILLOX_RESOURCES ${CMAKE_SOURCE_DIR}/resources)

# The help page beside the programs in the build tree too, so Help works from build/bin.
configure_file(${QUILLOX_RESOURCES}/quillox.html ${CMAKE_RUNTIME_OUTPUT_DIRECTORY}/quillox.html COPYONLY)
install(FILES ${QUILLOX_RESOURCES}/quillox.html DESTINATION ${CMAKE_INSTALL_DATADIR}/quillox)

install(FILES
  ${QUILLOX_RESOURCES}/desktop/quillox.desktop
  ${QUILLOX_RESOURCES}/desktop/quillox-open.desktop
  ${QUILLOX_RESOURCES}/desktop/quillox-encrypt.desktop
  ${QUILLOX_RESOURCES}/desktop/quillox-encrypt-folder.desktop
  DESTINATION ${CMAKE_INSTALL_DATADIR}/applications)
install(FILES ${QUILLOX_RESOURCES}/desktop/quillox-mime.xml
  DESTINATION ${CMAKE_INSTALL_DATADIR}/mime/packages RENAME quillox.xml)
install(FILES ${QUILLOX_RESOURCES}/desktop/example.quillox.Quillox.metainfo.xml
  DESTINATION ${CMAKE_INSTALL_DATADIR}/metainfo)
foreach(size 16 32 48 128)
  install(FILES ${QUILLOX_RESOURCES}/images/quillox_${size}.png
    DESTINATION ${CMAKE_INSTALL_DATADIR}/icons/hicolor/${size}x${size}/apps RENAME quillox.png)
endforeach()
install(FILES ${QUILLOX_RESOURCES}/images/quillox.svg DESTINATION ${CMAKE_INSTALL_DATADIR}/icons/hicolor/scalable/apps)

# File managers: Dolphin's service menus and Thunar's "Send To".
install(FILES
  ${QUILLOX_RESOURCES}/filemanagers/quillox-files.desktop
  ${QUILLOX_RESOURCES}/filemanagers/quillox-folder.desktop
  ${QUILLOX_RESOURCES}/filemanagers/quillox-qlx.desktop
  DESTINATION ${CMAKE_INSTALL_DATADIR}/kio/servicemenus)
install(FILES ${QUILLOX_RESOURCES}/filemanagers/quillox-sendto.desktop
  DESTINATION ${CMAKE_INSTALL_DATADIR}/Thunar/sendto RENAME quillox.desktop)

install(FILES ${QUILLOX_RESOURCES}/completion/quillox-cli.bash
  DESTINATION ${CMAKE_INSTALL_DATADIR}/bash-completion/completions RENAME quillox-cli)

# Manual pages, written in scdoc and compressed as Debian keeps them.
find_program(SCDOC scdoc)
find_program(GZIP gzip)
if(SCDOC AND GZIP)
  set(QUILLOX_MANUALS quillox.1 quillox-cli.1 quillox-selfdecrypting.7)
  set(QUILLOX_MANUAL_FILES)
  foreach(page ${QUILLOX_MANUALS})
    string(REGEX MATCH "[0-9]$" section ${page})
    set(source ${CMAKE_SOURCE_DIR}/docs/man/${page}.scd)
    set(built ${CMAKE_BINARY_DIR}/man/${page}.gz)
    add_custom_command(OUTPUT ${built}
      COMMAND ${CMAKE_COMMAND} -E make_directory ${CMAKE_BINARY_DIR}/man
      COMMAND ${SCDOC} < ${source} > ${CMAKE_BINARY_DIR}/man/${page}
      COMMAND ${GZIP} -9nf ${CMAKE_BINARY_DIR}/man/${page}
      DEPENDS ${source} VERBATIM)
    list(APPEND QUILLOX_MANUAL_FILES ${built})
    install(FILES ${built} DESTINATION ${CMAKE_INSTALL_MANDIR}/man${section})
  endforeach()
  add_custom_target(manuals ALL DEPENDS ${QUILLOX_MANUAL_FILES})
else()
  message(WARNING "scdoc or gzip not found: the manual pages are not built")
endif()

# The Debian copyright file and changelog.
install(FILES ${QUILLOX_RESOURCES}/debian/copyright DESTINATION ${CMAKE_INSTALL_DOCDIR})
set(QUILLOX_CHANGELOG ${CMAKE_BINARY_DIR}/changelog.gz)
add_custom_command(OUTPUT ${QUILLOX_CHANGELOG}
  COMMAND ${GZIP} -9nc ${QUILLOX_RESOURCES}/debian/changelog > ${QUILLOX_CHANGELOG}
  DEPENDS ${QUILLOX_RESOURCES}/debian/changelog VERBATIM)
add_custom_target(changelog ALL DEPENDS ${QUILLOX_CHANGELOG})
install(FILES ${QUILLOX_CHANGELOG} DESTINATION ${CMAKE_INSTALL_DOCDIR})
