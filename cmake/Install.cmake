# Installation on Linux: the program, its manual page, the systemd unit, the
# desktop entries and icons, the documentation and the fonts' licenses; and
# the Debian package built from the same rules (cpack, cmake/Package.cmake).
#
#   cmake --install build --prefix /usr/local      (or DESTDIR=... for staging)
#   cd build && cpack                              varend-hub_<version>_amd64.deb
#
# Installed, the hub is named varend-hub (HUB_INSTALL_NAME): the program, its
# manual page, the unit, the desktop entries, the icon and the data folder.
# The build's program stays `hub`; Debian's own hub package (a git wrapper)
# installs /usr/bin/hub, so the installed program must not take that name.
include(GNUInstallDirs)

set(HUB_INSTALL_NAME varend-hub)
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
  OUTPUT ${_gen}/${HUB_INSTALL_NAME}.1.gz ${_gen}/changelog.gz
  COMMAND ${HUB_GZIP} -9 -n -c ${_pkg}/${HUB_INSTALL_NAME}.1 > ${_gen}/${HUB_INSTALL_NAME}.1.gz
  COMMAND ${HUB_GZIP} -9 -n -c ${_gen}/changelog > ${_gen}/changelog.gz
  DEPENDS ${_pkg}/${HUB_INSTALL_NAME}.1 ${_gen}/changelog
  COMMENT "Compressing the manual page and the changelog"
  VERBATIM)
add_custom_target(hub_docs ALL DEPENDS ${_gen}/${HUB_INSTALL_NAME}.1.gz ${_gen}/changelog.gz)

# The program goes in as the target it is (stripped when asked, without the
# build's search paths), then takes its installed name; the install manifest
# follows.
install(TARGETS hub RUNTIME DESTINATION ${CMAKE_INSTALL_BINDIR})
install(CODE "
  set(_bin \"\$ENV{DESTDIR}\${CMAKE_INSTALL_PREFIX}/${CMAKE_INSTALL_BINDIR}\")
  message(STATUS \"Renaming: \${_bin}/hub to ${HUB_INSTALL_NAME}\")
  file(RENAME \"\${_bin}/hub\" \"\${_bin}/${HUB_INSTALL_NAME}\")
  list(REMOVE_ITEM CMAKE_INSTALL_MANIFEST_FILES \"\${_bin}/hub\")
  list(APPEND CMAKE_INSTALL_MANIFEST_FILES \"\${_bin}/${HUB_INSTALL_NAME}\")
")
# The PDF renderer, opened by the program on its first PDF document from
# ../${HUB_PDF_MODULE_DIR} beside its bin/ (src/raster/pdf_renderer_posix.cpp).
install(TARGETS hub_pdf_module LIBRARY DESTINATION ${HUB_PDF_MODULE_DIR})
install(FILES ${_gen}/${HUB_INSTALL_NAME}.1.gz DESTINATION ${CMAKE_INSTALL_MANDIR}/man1)

# The unit names the program by its installed path, which is known only when
# installing (cpack installs under its own prefix): written then.
set(HUB_SYSTEMD_UNIT_DIR lib/systemd/system
    CACHE STRING "Where the systemd unit goes, relative to the prefix or absolute")
install(CODE "
  set(_unit_dir \"${HUB_SYSTEMD_UNIT_DIR}\")
  if(NOT IS_ABSOLUTE \"\${_unit_dir}\")
    set(_unit_dir \"\${CMAKE_INSTALL_PREFIX}/\${_unit_dir}\")
  endif()
  set(HUB_BINARY \"\${CMAKE_INSTALL_PREFIX}/${CMAKE_INSTALL_BINDIR}/${HUB_INSTALL_NAME}\")
  set(_unit \"\$ENV{DESTDIR}\${_unit_dir}/${HUB_INSTALL_NAME}.service\")
  message(STATUS \"Installing: \${_unit}\")
  configure_file(\"${_pkg}/${HUB_INSTALL_NAME}.service.in\" \"\${_unit}\" @ONLY)
  file(CHMOD \"\${_unit}\" PERMISSIONS OWNER_READ OWNER_WRITE GROUP_READ WORLD_READ)
")

# The window from the menu, and an autostart entry a user may copy to
# ~/.config/autostart/varend-hub.desktop (or an administrator to
# /etc/xdg/autostart).
if(HUB_GUI)
  install(FILES ${_pkg}/${HUB_INSTALL_NAME}.desktop
          DESTINATION ${CMAKE_INSTALL_DATADIR}/applications)
  install(FILES ${_pkg}/${HUB_INSTALL_NAME}-autostart.desktop
          DESTINATION ${CMAKE_INSTALL_DATADIR}/${HUB_INSTALL_NAME})
  install(FILES ${_pkg}/icons/${HUB_INSTALL_NAME}.svg
          DESTINATION ${CMAKE_INSTALL_DATADIR}/icons/hicolor/scalable/apps)
  foreach(size 16 24 32 48 64 128 256)
    install(FILES ${_pkg}/icons/${HUB_INSTALL_NAME}-${size}.png
            DESTINATION ${CMAKE_INSTALL_DATADIR}/icons/hicolor/${size}x${size}/apps
            RENAME ${HUB_INSTALL_NAME}.png)
  endforeach()
endif()

# The service's credentials template: the package copies it to
# /etc/varend-hub/varend-hub.env (0640 root:varend-hub) when that file does
# not exist yet.
install(FILES ${_pkg}/${HUB_INSTALL_NAME}.env DESTINATION ${CMAKE_INSTALL_DATADIR}/${HUB_INSTALL_NAME})

# lintian's overrides, for the package's checks (scripts/package).
install(FILES ${_pkg}/debian/lintian-overrides DESTINATION ${CMAKE_INSTALL_DATADIR}/lintian/overrides
        RENAME ${HUB_INSTALL_NAME})

# The documentation folder is named after the package, as Debian wants.
# The API's documents go beside the README: the web service's developers
# (and their tools) read them from there.
install(FILES ${PROJECT_SOURCE_DIR}/README.md ${_gen}/copyright ${_gen}/changelog.gz
              ${PROJECT_SOURCE_DIR}/docs/openapi.yaml ${PROJECT_SOURCE_DIR}/docs/asyncapi.yaml
        DESTINATION ${CMAKE_INSTALL_DATAROOTDIR}/doc/${HUB_INSTALL_NAME})

include(${CMAKE_CURRENT_LIST_DIR}/Package.cmake)
