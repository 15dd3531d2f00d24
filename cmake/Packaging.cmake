# Installing and packaging.
#   cmake --install build [--prefix DIR]   the programs, units, manual pages
#   cpack --config build/CPackConfig.cmake -G DEB
#                                          two Debian packages, split by what
#                                          they need:
#     quellmoor-server     (component "server") every program without a
#                          desktop, the units, the manual pages, the docs
#     quellmoor-server-qt  (component "qt") the desktop console alone; it
#                          depends on quellmoor-server of the same version
#   Each package's Depends line is read off its own programs by
#   dpkg-shlibdeps, so the headless package never pulls in Qt or X.
# The programs' own CMakeLists hold their install() lines; whatever names no
# component lands in "server" (CMAKE_INSTALL_DEFAULT_COMPONENT_NAME, set in
# the top CMakeLists before any install() rule). Only the desktop console
# says COMPONENT qt.

# The units name their program by full path, /usr/bin/quellmoor-serverd as
# the package installs it. At install time the path is rewritten for the
# prefix actually used (/usr/local for a plain `cmake --install`).
foreach(unit quellmoor.service quellmoor@.service)
  set(source ${PROJECT_SOURCE_DIR}/contrib/systemd/${unit})
  set(staged ${PROJECT_BINARY_DIR}/contrib/${unit})
  install(CODE "
    file(READ \"${source}\" unit)
    string(REPLACE \"/usr/bin/quellmoor-serverd\" \"\${CMAKE_INSTALL_PREFIX}/${CMAKE_INSTALL_BINDIR}/quellmoor-serverd\"
           unit \"\${unit}\")
    file(WRITE \"${staged}\" \"\${unit}\")
  " COMPONENT server)
  install(FILES ${staged} DESTINATION lib/systemd/system COMPONENT server)
endforeach()
# The instances' flags live in /etc/quellmoor whatever the prefix: the
# template unit names that folder. The example is a conffile of the package.
install(FILES ${PROJECT_SOURCE_DIR}/contrib/systemd/example.conf DESTINATION /etc/quellmoor COMPONENT server)

# The fail2ban filter and jail as examples: installed into /etc/fail2ban
# they would ban on every machine that has fail2ban, wanted or not.
install(DIRECTORY ${PROJECT_SOURCE_DIR}/contrib/fail2ban
        DESTINATION ${CMAKE_INSTALL_DATAROOTDIR}/doc/quellmoor-server/examples COMPONENT server)

# Every package carries its copyright and changelog in /usr/share/doc/PACKAGE.
# The changelog is a Debian changelog of the (native) package, its version
# taken from the project's; compressed with gzip -9n like the manual pages.
set(QUELLMOOR_MAINTAINER "Quellmoor Server Team <server@quellmoor.example>")
configure_file(${PROJECT_SOURCE_DIR}/contrib/debian/changelog.in ${PROJECT_BINARY_DIR}/contrib/changelog @ONLY)
add_custom_command(
  OUTPUT ${PROJECT_BINARY_DIR}/contrib/changelog.gz
  COMMAND sh -c "gzip -9n -c \"$0\" >\"$1\"" ${PROJECT_BINARY_DIR}/contrib/changelog
          ${PROJECT_BINARY_DIR}/contrib/changelog.gz
  DEPENDS ${PROJECT_BINARY_DIR}/contrib/changelog
  VERBATIM)
add_custom_target(package-changelog ALL DEPENDS ${PROJECT_BINARY_DIR}/contrib/changelog.gz)

set(QUELLMOOR_PACKAGE_COMPONENTS server)
if(TARGET quellmoor-server)
  list(APPEND QUELLMOOR_PACKAGE_COMPONENTS qt)
endif()
set(QUELLMOOR_PACKAGE_NAME_server quellmoor-server)
set(QUELLMOOR_PACKAGE_NAME_qt quellmoor-server-qt)
foreach(component ${QUELLMOOR_PACKAGE_COMPONENTS})
  set(docdir ${CMAKE_INSTALL_DATAROOTDIR}/doc/${QUELLMOOR_PACKAGE_NAME_${component}})
  install(FILES ${PROJECT_SOURCE_DIR}/contrib/debian/copyright ${PROJECT_BINARY_DIR}/contrib/changelog.gz
          DESTINATION ${docdir} COMPONENT ${component})
endforeach()

set(CPACK_GENERATOR DEB)
set(CPACK_DEB_COMPONENT_INSTALL ON)
set(CPACK_COMPONENTS_ALL ${QUELLMOOR_PACKAGE_COMPONENTS})
set(CPACK_PACKAGE_NAME quellmoor-server)
set(CPACK_PACKAGE_VERSION ${PROJECT_VERSION})
set(CPACK_PACKAGE_CONTACT "${QUELLMOOR_MAINTAINER}")
set(CPACK_PACKAGING_INSTALL_PREFIX /usr)
set(CPACK_STRIP_FILES ON)
set(CPACK_PRE_BUILD_SCRIPTS ${PROJECT_SOURCE_DIR}/cmake/StripPackaged.cmake)
set(CPACK_DEBIAN_FILE_NAME DEB-DEFAULT)
set(CPACK_DEBIAN_PACKAGE_SOURCE quellmoor-server)
set(CPACK_DEBIAN_PACKAGE_SECTION net)
set(CPACK_DEBIAN_PACKAGE_PRIORITY optional)
set(CPACK_DEBIAN_PACKAGE_SHLIBDEPS ON)
set(CPACK_DEBIAN_PACKAGE_CONTROL_STRICT_PERMISSION ON)

set(CPACK_DEBIAN_SERVER_PACKAGE_NAME quellmoor-server)
set(CPACK_COMPONENT_SERVER_DESCRIPTION "Quellmoor game server, unattended and in a terminal
Serves up to ten Quellmoor game clients over TCP in an 8000 by 8000 tile
world that players paint. quellmoor-serverd is the unattended server, run by
quellmoor.service (world in /var/lib/quellmoor) or, for further worlds on
the same machine, by instances of quellmoor@.service with their flags in
/etc/quellmoor/NAME.conf. quellmoor-server-tty is the German operator
console in a terminal. Installing enables and starts nothing.")
# CPack indents the lines after the first itself.
# Further Depends that no program's library links name (files the server
# serves, for example); dpkg-shlibdeps adds the libraries.
set(CPACK_DEBIAN_SERVER_PACKAGE_DEPENDS "${QUELLMOOR_SERVER_EXTRA_DEPENDS}")
# Maintainer scripts in the form dh_installsystemd writes them (--no-enable
# --no-start, plus stopping the service on removal).
set(CPACK_DEBIAN_SERVER_PACKAGE_CONTROL_EXTRA
    ${PROJECT_SOURCE_DIR}/contrib/debian/postinst
    ${PROJECT_SOURCE_DIR}/contrib/debian/prerm
    ${PROJECT_SOURCE_DIR}/contrib/debian/postrm
    ${PROJECT_SOURCE_DIR}/contrib/debian/conffiles)

set(CPACK_DEBIAN_QT_PACKAGE_NAME quellmoor-server-qt)
set(CPACK_DEBIAN_QT_PACKAGE_SECTION net)
set(CPACK_COMPONENT_QT_DESCRIPTION "Quellmoor game server, desktop console
The German operator console of the Quellmoor game server in a desktop
window (Qt): address and port, switching on, the clock, the welcome message,
saving and loading the map. The unattended server, the terminal console and
their manual pages are in quellmoor-server.")
set(CPACK_DEBIAN_QT_PACKAGE_DEPENDS "quellmoor-server (= ${PROJECT_VERSION})")
include(CPack)
