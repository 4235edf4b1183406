# The Debian package, by CPack's DEB generator over the install rules
# (cmake/Install.cmake): varend-hub_<version>_<arch>.deb in the build
# directory.
# Its library dependencies come from the program itself (dpkg-shlibdeps);
# the version is the project's (project() in CMakeLists.txt).
set(CPACK_GENERATOR DEB)
set(CPACK_PACKAGE_NAME ${HUB_INSTALL_NAME})
set(CPACK_PACKAGE_VERSION ${PROJECT_VERSION})
set(CPACK_PACKAGE_VENDOR "Varend")
set(CPACK_PACKAGE_DESCRIPTION_SUMMARY "print and device agent with an HTTP command server")
set(CPACK_PACKAGE_DESCRIPTION
    "The hub runs commands for a company's web service on the local machine:\n"
    "it prints receipts, label images, text labels and A4 documents through\n"
    "CUPS, socket and SMB printers, keeps printer settings, aliases and fonts,\n"
    "scans through SANE, and reports on the machine. It comes with a systemd\n"
    "service that runs it headless and a desktop window for the operator.")
string(REPLACE ";" "" CPACK_PACKAGE_DESCRIPTION "${CPACK_PACKAGE_DESCRIPTION}")
set(CPACK_PACKAGING_INSTALL_PREFIX /usr)
set(CPACK_STRIP_FILES ON)
set(CPACK_DEBIAN_FILE_NAME DEB-DEFAULT)
set(CPACK_DEBIAN_PACKAGE_SECTION net)
set(CPACK_DEBIAN_PACKAGE_PRIORITY optional)
set(CPACK_DEBIAN_PACKAGE_SHLIBDEPS ON)
# The postinst creates the system user with adduser. CUPS's and Samba's
# client libraries, the window's GLFW, OpenGL and Xlib, the text road's
# HarfBuzz and FriBidi and the fleet connection's libmosquitto and OpenSSL
# are loaded at run time (dlopen), so shlibdeps cannot see them: named here.
set(CPACK_DEBIAN_PACKAGE_DEPENDS
    "adduser, libcups2, libsmbclient, libglfw3 | libglfw3-wayland, libopengl0, libx11-6, libharfbuzz0b, libfribidi0, libmosquitto1, libssl3")
# ip_info runs ip(8); scanners run scanimage; A4 and queues go through CUPS.
set(CPACK_DEBIAN_PACKAGE_RECOMMENDS "iproute2, cups-client")
set(CPACK_DEBIAN_PACKAGE_SUGGESTS "cups, sane-utils")
# The package was named hub up to 0.1; Debian's hub (a git wrapper, 2.x) is
# another program. Installing this one removes the earlier package (dpkg -i
# does so by itself; the postinst moves its credentials, settings and fonts
# over) and leaves Debian's hub alone.
set(CPACK_DEBIAN_PACKAGE_CONFLICTS "hub (<< 0.2~)")
set(CPACK_DEBIAN_PACKAGE_REPLACES "hub (<< 0.2~)")
set(CPACK_DEBIAN_PACKAGE_CONTROL_EXTRA
    ${PROJECT_SOURCE_DIR}/packaging/debian/postinst
    ${PROJECT_SOURCE_DIR}/packaging/debian/prerm
    ${PROJECT_SOURCE_DIR}/packaging/debian/postrm)
set(CPACK_DEBIAN_PACKAGE_CONTROL_STRICT_PERMISSION TRUE)
include(CPack)
