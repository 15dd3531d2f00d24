# Installing and packaging.
#   cmake --install build [--prefix DIR]   the programs and the service unit
#   cpack --config build/CPackConfig.cmake -G DEB
#                                          a Debian package of the same files, its
#                                          Depends line read off the programs by
#                                          dpkg-shlibdeps (runtime libraries only)
# The programs' own CMakeLists hold their install() lines; this file adds the
# unit and the package's settings.

# The unit names its program by full path, /usr/bin/quellmoor-serverd as the
# package installs it. At install time the path is rewritten for the prefix
# actually used (/usr/local for a plain `cmake --install`).
set(QUELLMOOR_UNIT_SOURCE ${PROJECT_SOURCE_DIR}/contrib/systemd/quellmoor.service)
set(QUELLMOOR_UNIT_STAGED ${PROJECT_BINARY_DIR}/contrib/quellmoor.service)
install(CODE "
  file(READ \"${QUELLMOOR_UNIT_SOURCE}\" unit)
  string(REPLACE \"/usr/bin/quellmoor-serverd\" \"\${CMAKE_INSTALL_PREFIX}/${CMAKE_INSTALL_BINDIR}/quellmoor-serverd\"
         unit \"\${unit}\")
  file(WRITE \"${QUELLMOOR_UNIT_STAGED}\" \"\${unit}\")
")
install(FILES ${QUELLMOOR_UNIT_STAGED} DESTINATION lib/systemd/system)

set(CPACK_GENERATOR DEB)
set(CPACK_PACKAGE_NAME quellmoor-server)
set(CPACK_PACKAGE_VERSION ${PROJECT_VERSION})
set(CPACK_PACKAGE_DESCRIPTION_SUMMARY "Quellmoor game server with a German operator console")
set(CPACK_PACKAGE_DESCRIPTION "Serves up to ten Quellmoor clients per run over TCP.
 quellmoor-server is the desktop console, quellmoor-server-tty the terminal
 console, quellmoor-serverd the unattended server with its systemd unit
 (quellmoor.service, world in /var/lib/quellmoor), quellmoor-map pictures
 and web map tiles of a map file.")
set(CPACK_PACKAGE_CONTACT "Quellmoor server maintainers <root@localhost>")
set(CPACK_PACKAGING_INSTALL_PREFIX /usr)
set(CPACK_STRIP_FILES ON)
set(CPACK_DEBIAN_FILE_NAME DEB-DEFAULT)
set(CPACK_DEBIAN_PACKAGE_SECTION games)
set(CPACK_DEBIAN_PACKAGE_SHLIBDEPS ON)
# The map page of quellmoor-serverd --http loads the map library from this
# package's files; dpkg-shlibdeps adds the runtime libraries after it.
set(CPACK_DEBIAN_PACKAGE_DEPENDS "libjs-leaflet")
set(CPACK_DEBIAN_PACKAGE_CONTROL_EXTRA
    ${PROJECT_SOURCE_DIR}/contrib/debian/postinst
    ${PROJECT_SOURCE_DIR}/contrib/debian/prerm
    ${PROJECT_SOURCE_DIR}/contrib/debian/postrm)
set(CPACK_DEBIAN_PACKAGE_CONTROL_STRICT_PERMISSION ON)
include(CPack)
