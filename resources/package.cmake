# The Debian package: make package builds quillox_<version>_amd64.deb with CPack, from the
# install layout above under /usr. Library dependencies come from dpkg-shlibdeps; the Qt
# plugins the desktop program loads at run time (the window system, the vector images) are
# named here.
set(CPACK_GENERATOR DEB)
set(CPACK_PACKAGE_NAME quillox)
set(CPACK_PACKAGE_VERSION ${PROJECT_VERSION})
set(CPACK_PACKAGE_VENDOR "The quillox developers")
set(CPACK_PACKAGE_CONTACT "The quillox developers <maintainers@quillox.example>")
set(CPACK_PACKAGE_DESCRIPTION_SUMMARY "protect files and folders with a password")
set(CPACK_PACKAGING_INSTALL_PREFIX /usr)
set(CPACK_STRIP_FILES ON)
set(CPACK_DEBIAN_FILE_NAME DEB-DEFAULT)
set(CPACK_DEBIAN_PACKAGE_SECTION utils)
set(CPACK_DEBIAN_PACKAGE_PRIORITY optional)
set(CPACK_DEBIAN_PACKAGE_HOMEPAGE "https://quillox.example/")
set(CPACK_DEBIAN_PACKAGE_SHLIBDEPS ON)
set(CPACK_DEBIAN_PACKAGE_DEPENDS "qt6-qpa-plugins, libqt6svg6")
set(CPACK_DEBIAN_PACKAGE_RECOMMENDS "hicolor-icon-theme")
set(CPACK_DEBIAN_PACKAGE_SUGGESTS "bash-completion")
set(CPACK_DEBIAN_PACKAGE_CONTROL_STRICT_PERMISSION TRUE)
# The long description; CPack indents it and marks the empty lines as Debian wants.
set(CPACK_PACKAGE_DESCRIPTION "quillox packs files, or one folder with everything below it, into one
container and encrypts it with a password into a single .qlx file. It can
also make a self-decrypting program that the recipient opens without
quillox, and delete the sources once the encrypted file is on disk and has
been read back. Decrypting reads the encrypted file without changing it and
asks before it replaces a file; a failed extraction is undone.

The package holds the Qt desktop program quillox, the command-line program
quillox-cli and the self-decrypting stub.

The .qlx format is kept as it has always been: Blowfish in ECB mode with the
password as the key and no integrity check. Choose a long password.")
include(CPack)
