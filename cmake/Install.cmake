# Installation on Linux: the program, its manual page, the systemd unit, the
# desktop entries and icons, the documentation and the fonts' licenses; and
# the Debian package built from the same rules (cpack, cmake/Package.cmake).
#
#   cmake --install build --prefix /usr/local      (or DESTDIR=... for staging)
#   cd build && cpack                              hub_<version>_amd64.deb
include(GNUInstallDirs)

set(_pkg ${PROJECT_SOURCE_DIR}/packaging)
set(_gen ${CMAKE_BINARY_DIR}/packaging)
file(MAKE_DIRECTORY ${_gen})

# The package's contact, also the changelog's author.
set(CPACK_PACKAGE_CONTACT "Varend Hub developers <hub@varend.invalid>"
    CACHE STRING "Maintainer of the Debian package")

# Documentation files that Debian wants compressed, built with the program.
string(TIMESTAMP HUB_CHANGELOG_DATE "%a, %d %b %Y %H:%M:%S +0000" UTC)
configure_file(${_pkg}/debian/changelog.in ${_gen}/changelog @ONLY)
file(READ ${PROJECT_SOURCE_DIR}/third_party/fonts/LICENSE.DejaVu HUB_LICENSE_DEJAVU)
file(READ ${PROJECT_SOURCE_DIR}/third_party/fonts/LICENSE.FontAwesome HUB_LICENSE_FONTAWESOME)
configure_file(${_pkg}/debian/copyright.in ${_gen}/copyright @ONLY)
find_program(HUB_GZIP gzip REQUIRED)
add_custom_command(
  OUTPUT ${_gen}/hub.1.gz ${_gen}/changelog.gz
  COMMAND ${HUB_GZIP} -9 -n -c ${_pkg}/hub.1 > ${_gen}/hub.1.gz
  COMMAND ${HUB_GZIP} -9 -n -c ${_gen}/changelog > ${_gen}/changelog.gz
  DEPENDS ${_pkg}/hub.1 ${_gen}/changelog
  COMMENT "Compressing the manual page and the changelog"
  VERBATIM)
add_custom_target(hub_docs ALL DEPENDS ${_gen}/hub.1.gz ${_gen}/changelog.gz)

install(TARGETS hub RUNTIME DESTINATION ${CMAKE_INSTALL_BINDIR})
install(FILES ${_gen}/hub.1.gz DESTINATION ${CMAKE_INSTALL_MANDIR}/man1)

# The unit names the program by its installed path, which is known only when
# installing (cpack installs under its own prefix): written then.
set(HUB_SYSTEMD_UNIT_DIR lib/systemd/system
    CACHE STRING "Where the systemd unit goes, relative to the prefix or absolute")
install(CODE "
  set(_unit_dir \"${HUB_SYSTEMD_UNIT_DIR}\")
  if(NOT IS_ABSOLUTE \"\${_unit_dir}\")
    set(_unit_dir \"\${CMAKE_INSTALL_PREFIX}/\${_unit_dir}\")
  endif()
  set(HUB_BINARY \"\${CMAKE_INSTALL_PREFIX}/${CMAKE_INSTALL_BINDIR}/hub\")
  message(STATUS \"Installing: \$ENV{DESTDIR}\${_unit_dir}/hub.service\")
  configure_file(\"${_pkg}/hub.service.in\" \"\$ENV{DESTDIR}\${_unit_dir}/hub.service\" @ONLY)
  file(CHMOD \"\$ENV{DESTDIR}\${_unit_dir}/hub.service\"
       PERMISSIONS OWNER_READ OWNER_WRITE GROUP_READ WORLD_READ)
")

# The window from the menu, and an autostart entry a user may copy to
# ~/.config/autostart/hub.desktop (or an administrator to /etc/xdg/autostart).
if(HUB_GUI)
  install(FILES ${_pkg}/hub.desktop DESTINATION ${CMAKE_INSTALL_DATADIR}/applications)
  install(FILES ${_pkg}/hub-autostart.desktop DESTINATION ${CMAKE_INSTALL_DATADIR}/hub)
  install(FILES ${_pkg}/icons/hub.svg
          DESTINATION ${CMAKE_INSTALL_DATADIR}/icons/hicolor/scalable/apps)
  foreach(size 16 24 32 48 64 128 256)
    install(FILES ${_pkg}/icons/hub-${size}.png
            DESTINATION ${CMAKE_INSTALL_DATADIR}/icons/hicolor/${size}x${size}/apps
            RENAME hub.png)
  endforeach()
endif()

# The service's credentials template: the package copies it to
# /etc/hub/hub.env (0640 root:hub) when that file does not exist yet.
install(FILES ${_pkg}/hub.env DESTINATION ${CMAKE_INSTALL_DATADIR}/hub)

install(FILES ${PROJECT_SOURCE_DIR}/README.md ${_gen}/copyright ${_gen}/changelog.gz
        DESTINATION ${CMAKE_INSTALL_DOCDIR})

include(${CMAKE_CURRENT_LIST_DIR}/Package.cmake)
