# The Debian package, built by CMake's own packager from the install rules: cpack -G DEB in the
# build directory. Its dependencies are read from the shared libraries that the programs link
# (dpkg-shlibdeps, of dpkg-dev), so they follow the build machine's libraries.

# Debian's documentation of the package: the copyright (the MIT licence, as LICENSE has it), and,
# compressed as policy says, the changelog and the README that the help banner and the manual
# pages point to.
configure_file(${CMAKE_CURRENT_LIST_DIR}/changelog.in ${CMAKE_BINARY_DIR}/packaging/changelog @ONLY)
set(documents)
foreach(document ${CMAKE_BINARY_DIR}/packaging/changelog ${PROJECT_SOURCE_DIR}/README.md)
  get_filename_component(name ${document} NAME)
  add_custom_command(OUTPUT ${CMAKE_BINARY_DIR}/packaging/${name}.gz
    COMMAND ${GZIP_EXECUTABLE} -9n -c ${document} > ${CMAKE_BINARY_DIR}/packaging/${name}.gz
    DEPENDS ${document} VERBATIM)
  list(APPEND documents ${CMAKE_BINARY_DIR}/packaging/${name}.gz)
endforeach()
add_custom_target(package_documents ALL DEPENDS ${documents})
install(FILES ${CMAKE_CURRENT_LIST_DIR}/copyright ${documents} DESTINATION ${CMAKE_INSTALL_DOCDIR})
# What lintian says of the package that is not so, and why (see the file).
install(FILES ${CMAKE_CURRENT_LIST_DIR}/lintian-overrides DESTINATION ${CMAKE_INSTALL_DATADIR}/lintian/overrides
  RENAME wrenly-notifier)

set(CPACK_GENERATOR DEB)
set(CPACK_PACKAGE_NAME wrenly-notifier)
set(CPACK_PACKAGE_VERSION ${PROJECT_VERSION})
set(CPACK_PACKAGE_CONTACT "wrenly-notifier maintainers <maintainers@users.noreply.c-seed-7ba7a0e4.example>")
set(CPACK_PACKAGE_DESCRIPTION_SUMMARY "post, list and remove desktop notifications from scripts")
# Debian wraps the long description at 80 columns.
set(CPACK_PACKAGE_DESCRIPTION
  "wrenly-notifier lets shell scripts and other programs post desktop\n"
  "notifications, list and remove the ones they posted earlier by group across\n"
  "separate runs, and attach actions that are carried out when the user clicks\n"
  "the notification long after the posting process has ended: activate an\n"
  "application, open a URL, run a shell command. Notifications are kept in a\n"
  "small per-user notification centre (an SQLite store), and shown on any\n"
  "freedesktop notification server through an agent, wrenly-centre, that the\n"
  "session bus starts on demand.")
string(CONCAT CPACK_PACKAGE_DESCRIPTION ${CPACK_PACKAGE_DESCRIPTION})
set(CPACK_DEBIAN_FILE_NAME DEB-DEFAULT)
set(CPACK_DEBIAN_PACKAGE_SECTION utils)
set(CPACK_DEBIAN_PACKAGE_PRIORITY optional)
set(CPACK_DEBIAN_PACKAGE_SHLIBDEPS ON)
# A notification server to show them (the virtual package has many: xfce4-notifyd, mako, …) and a
# session bus to reach it; without either the centre works alone.
set(CPACK_DEBIAN_PACKAGE_RECOMMENDS "dunst | notification-daemon, default-dbus-session-bus | dbus-session-bus")
# The names that -sound takes.
set(CPACK_DEBIAN_PACKAGE_SUGGESTS "sound-theme-freedesktop")
set(CPACK_DEBIAN_PACKAGE_CONTROL_STRICT_PERMISSION ON)
# The autostart entry is in /etc: a configuration file that the user may change or remove, and
# that an upgrade leaves as the user left it.
set(CPACK_DEBIAN_PACKAGE_CONTROL_EXTRA ${CMAKE_CURRENT_LIST_DIR}/conffiles)
set(CPACK_STRIP_FILES ON)
set(CPACK_INSTALL_DEFAULT_DIRECTORY_PERMISSIONS
  OWNER_READ OWNER_WRITE OWNER_EXECUTE GROUP_READ GROUP_EXECUTE WORLD_READ WORLD_EXECUTE)
# A package installs under /usr whatever prefix the build was configured with: the install runs
# with that prefix into a staging directory (DESTDIR), so that the activation file and the unit
# name /usr/bin/wrenly-centre, as they are when installed.
set(CPACK_SET_DESTDIR ON)
set(CPACK_INSTALL_PREFIX /usr)
set(CPACK_PACKAGING_INSTALL_PREFIX /usr)
include(CPack)
