# Run at install time (install(CODE) of packaging/CMakeLists.txt): the service's systemd unit and its
# settings file, placed and written for the prefix they are installed under. cpack installs under /usr
# whatever the build's prefix, so these cannot be settled when the build is configured.
#
# Given: SHORTLINK_SOURCE_DIR, SHORTLINK_BINARY_DIR (packaging/ in the source and build trees),
# SHORTLINK_BINDIR (relative to the prefix), SHORTLINK_UNIT_DIR ("" for the place that goes with the
# prefix) and SHORTLINK_USR_UNIT_DIR (where units go under /usr).

# /usr gets the system's places: /etc, and the unit folder that systemd names.
if(CMAKE_INSTALL_PREFIX STREQUAL "/usr")
  set(sysconfdir /etc)
  set(unitdir "${SHORTLINK_USR_UNIT_DIR}")
else()
  set(sysconfdir "${CMAKE_INSTALL_PREFIX}/etc")
  set(unitdir "${CMAKE_INSTALL_PREFIX}/lib/systemd/system")
endif()
if(NOT SHORTLINK_UNIT_DIR STREQUAL "")
  set(unitdir "${SHORTLINK_UNIT_DIR}")
endif()

# The names the template uses, as the GNU install directories would spell them for this prefix.
set(CMAKE_INSTALL_FULL_BINDIR "${CMAKE_INSTALL_PREFIX}/${SHORTLINK_BINDIR}")
set(CMAKE_INSTALL_FULL_SYSCONFDIR "${sysconfdir}")
configure_file("${SHORTLINK_SOURCE_DIR}/systemd/shortlink-service.service.in"
               "${SHORTLINK_BINARY_DIR}/shortlink-service.service" @ONLY)

file(INSTALL "${SHORTLINK_BINARY_DIR}/shortlink-service.service" DESTINATION "${unitdir}")
file(INSTALL "${SHORTLINK_SOURCE_DIR}/systemd/shortlink-service.default" DESTINATION "${sysconfdir}/default"
     RENAME shortlink-service)
