# `cpack -G DEB` in a build folder makes the Debian package of what the install
# rules above put in place, under /usr, with its dependencies computed from the
# binaries by dpkg-shlibdeps.
set(CPACK_GENERATOR DEB)
set(CPACK_PACKAGE_NAME morvane-update)
set(CPACK_PACKAGE_VERSION ${PROJECT_VERSION})
set(CPACK_PACKAGING_INSTALL_PREFIX /usr)
set(CPACK_STRIP_FILES ON)
set(CPACK_PACKAGE_DESCRIPTION_SUMMARY "firmware updater for Morvane game controllers")
# CPack puts the summary first and indents these lines itself.
set(CPACK_DEBIAN_PACKAGE_DESCRIPTION
    "Installs new firmware on a Morvane USB game controller through the
controller's HID boot loader: it finds the controller by itself, rewrites
only the flash pages that differ from the firmware file, verifies them all
and restarts the controller.

The package holds the dialog window (morvane-update-gui), the command line
(morvane-update), and a udev rule that lets the desktop user open a
controller without root.")
if(MORVANE_PAGE_DIR)
  string(APPEND CPACK_DEBIAN_PACKAGE_DESCRIPTION "

It also holds the web page that updates a controller from a Chromium-family
browser over WebHID, as a folder to serve on the loopback or any HTTPS host
(/usr/share/morvane-update/web).")
  # A browser with WebHID, and the loopback server the README names.
  set(CPACK_DEBIAN_PACKAGE_SUGGESTS "chromium, python3")
endif()
set(MORVANE_PACKAGE_MAINTAINER "Morvane Update developers <morvane-update@users.noreply.example>"
    CACHE STRING "Maintainer field of the Debian package")
set(CPACK_PACKAGE_CONTACT ${MORVANE_PACKAGE_MAINTAINER})
set(CPACK_DEBIAN_PACKAGE_MAINTAINER ${MORVANE_PACKAGE_MAINTAINER})
set(CPACK_DEBIAN_FILE_NAME DEB-DEFAULT)
set(CPACK_DEBIAN_PACKAGE_SECTION utils)
set(CPACK_DEBIAN_PACKAGE_PRIORITY optional)
set(CPACK_DEBIAN_PACKAGE_SHLIBDEPS ON)
# What the programs load only when needed (dlopen) dpkg-shlibdeps cannot see:
# Debian names a library's package after its soname (libfoo.so.N: libfooN).
# sd-bus's calls the inhibitor makes are all in systemd 241 and later.
string(REGEX REPLACE "^(lib[a-z0-9]+)\\.so\\.([0-9]+)$" "\\1\\2" systemd_package "${MORVANE_SYSTEMD_SONAME}")
string(REGEX REPLACE "^(lib[a-z0-9]+)\\.so\\.([0-9]+)$" "\\1\\2" nettle_package "${MORVANE_NETTLE_SONAME}")
set(CPACK_DEBIAN_PACKAGE_DEPENDS "${systemd_package} (>= 241), ${nettle_package}")
# udevadm for the post-install step is optional: without udev it does nothing.
# systemd: the station's service, and systemd-sysusers for its user.
set(CPACK_DEBIAN_PACKAGE_RECOMMENDS "udev, systemd")
set(CPACK_DEBIAN_PACKAGE_CONTROL_EXTRA ${CMAKE_CURRENT_LIST_DIR}/debian/postinst)
set(CPACK_DEBIAN_PACKAGE_CONTROL_STRICT_PERMISSION ON)
# lintian (--pedantic -I) leaves info tags only, each accepted:
# - binary-has-unneeded-section .comment: CPack strips with plain `strip`, which
#   keeps the compiler's identification; it costs a few hundred bytes.
# - hardening-no-fortify-functions: in the unoptimised dev and sanitizer builds
#   _FORTIFY_SOURCE cannot work; optimised builds define it.
# - package-contains-documentation-outside-usr-share-doc, the page's index.html:
#   it is the page itself, not a document about the package.
include(CPack)
