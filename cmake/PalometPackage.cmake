# The Debian package (cpack -G DEB in a Release build): the two programs, the desktop entry, the
# icons and the AppStream metainfo. Shared libraries are found by dpkg-shlibdeps; the packages
# that are loaded at run time rather than linked (QML modules, image and media plugins, the icon
# theme, fonts, libsecret for the key store) are the runtime packages of scripts/setup, listed
# here: keep the two in step.
set(PALOMET_RUNTIME_PACKAGES
  qml6-module-qtquick qml6-module-qtquick-controls qml6-module-qtquick-templates
  qml6-module-qtquick-layouts qml6-module-qtquick-window qml6-module-qtqml-workerscript
  qml6-module-qtquick-dialogs qml6-module-qt-labs-folderlistmodel qml6-module-qtmultimedia
  qml6-module-qtwebengine
  # The tray entry (Qt Labs Platform's SystemTrayIcon), and native windows under Wayland.
  qml6-module-qt-labs-platform qt6-wayland
  libqt6svg6 breeze-icon-theme fonts-dejavu-core fonts-noto-color-emoji
  gstreamer1.0-plugins-base gstreamer1.0-plugins-good gstreamer1.0-plugins-bad
  libsecret-1-0 xdg-utils)
list(JOIN PALOMET_RUNTIME_PACKAGES ", " _palomet_runtime_depends)

if(PALOMET_BUILD_TESTS)
  add_test(NAME package_depends_on_every_qml_import
           COMMAND ${PALOMET_SCRATCH_HOME} bash ${CMAKE_SOURCE_DIR}/tests/install/qml-imports-packaged.sh
                   ${CMAKE_SOURCE_DIR} ${PALOMET_RUNTIME_PACKAGES})
  set_tests_properties(package_depends_on_every_qml_import PROPERTIES LABELS "app;install")
endif()

set(CPACK_GENERATOR DEB)
set(CPACK_PACKAGE_NAME palomet)
set(CPACK_PACKAGE_VENDOR Corvane)
set(CPACK_PACKAGE_VERSION ${PALOMET_SHORT_VERSION})
set(CPACK_PACKAGE_DESCRIPTION_SUMMARY
    "Text from your computer with the messages of your Android phone")
set(CPACK_PACKAGE_DESCRIPTION
    "Palomet is a desktop client for the SMS and RCS conversations of the messages app on an
Android phone. It pairs with the phone by QR code or Google account and speaks the
service's web protocol itself.")
set(CPACK_PACKAGE_CONTACT "Corvane <support@corvane.com>")
set(CPACK_PACKAGING_INSTALL_PREFIX /usr)
set(CPACK_STRIP_FILES ON)
set(CPACK_DEBIAN_FILE_NAME DEB-DEFAULT)
set(CPACK_DEBIAN_PACKAGE_RELEASE ${PALOMET_BUILD_NUMBER})
set(CPACK_DEBIAN_PACKAGE_SECTION net)
set(CPACK_DEBIAN_PACKAGE_PRIORITY optional)
set(CPACK_DEBIAN_PACKAGE_HOMEPAGE ${PALOMET_WEBSITE_URL})
set(CPACK_DEBIAN_PACKAGE_SHLIBDEPS ON)
set(CPACK_DEBIAN_PACKAGE_DEPENDS ${_palomet_runtime_depends})
# A Secret Service for the keys; any provider will do, GNOME Keyring is the usual one. GNOME's
# address book (Evolution Data Server) for contact names; libebook itself is linked, so
# dpkg-shlibdeps adds it, and without the server names come from the vCard folders.
set(CPACK_DEBIAN_PACKAGE_RECOMMENDS "gnome-keyring, evolution-data-server")
include(CPack)
