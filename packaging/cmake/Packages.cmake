# Debian packages, one a component: cpack -G DEB. They install under /usr whatever this build's prefix:
# every install destination is relative to the prefix or, for the service's unit and settings, chosen
# at install time by it. Run-time dependencies come from dpkg-shlibdeps; the developers' package names
# the -dev packages that its CMake package and pkg-config file look for.
#
# dpkg-shlibdeps cannot see libcurl and libpq: the programs load them when first needed
# (platform/SharedLibrary.h), so each package that needs them names them here, with the least version
# that has every function the programs call (what dpkg-shlibdeps gave while they were linked) and
# every option they set: libcurl 7.85 brought CURLOPT_PROTOCOLS_STR, which each transfer sets. ICU's
# libraries are loaded the same way (the service links libicuuc itself).
set(SHORTLINK_LIBCURL_DEPENDS "libcurl4 (>= 7.85.0)")
set(SHORTLINK_LIBPQ_DEPENDS "libpq5 (>= 9.0~)")
string(REGEX MATCH "^[0-9]+" SHORTLINK_ICU_MAJOR "${ICU_VERSION}")  # Debian names the package libicu72
set(SHORTLINK_ICU_DEPENDS "libicu${SHORTLINK_ICU_MAJOR}")

set(CPACK_PACKAGE_NAME shortlink)
set(CPACK_PACKAGE_VENDOR "Shortlink developers")
set(CPACK_PACKAGE_CONTACT "${SHORTLINK_MAINTAINER}")
set(CPACK_PACKAGING_INSTALL_PREFIX /usr)
set(CPACK_STRIP_FILES ON)
set(CPACK_GENERATOR DEB)
set(CPACK_COMPONENTS_ALL ${SHORTLINK_COMPONENTS})

set(CPACK_DEB_COMPONENT_INSTALL ON)
set(CPACK_DEBIAN_FILE_NAME DEB-DEFAULT)
set(CPACK_DEBIAN_PACKAGE_SHLIBDEPS ON)
set(CPACK_DEBIAN_PACKAGE_PRIORITY optional)
set(CPACK_DEBIAN_PACKAGE_SOURCE shortlink)
set(CPACK_DEBIAN_COMPRESSION_TYPE xz)

set(CPACK_DEBIAN_WINDOW_PACKAGE_NAME shortlink-batch)
set(CPACK_DEBIAN_WINDOW_PACKAGE_SECTION net)
# Qt's own texts (the buttons of message boxes) in Chinese, loaded at start.
set(CPACK_DEBIAN_WINDOW_PACKAGE_DEPENDS "${SHORTLINK_LIBCURL_DEPENDS}, ${SHORTLINK_ICU_DEPENDS}, qt6-translations-l10n")
# The system's certificate authorities, against which an https:// service is checked.
set(CPACK_DEBIAN_WINDOW_PACKAGE_RECOMMENDS "fonts-wqy-microhei, shortlink-service, ca-certificates")
set(CPACK_COMPONENT_WINDOW_DESCRIPTION
"batch short links: a window that shortens many web addresses at once
Paste long web addresses into the window, one a line, and click 批量生成:
all of them go to a short-link service's bulk API in one request and
come back as short links. The window speaks Chinese. It talks to the
shortlink-service on this machine (127.0.0.1:8517) unless started with
--service URL.")

set(CPACK_DEBIAN_SERVICE_PACKAGE_NAME shortlink-service)
set(CPACK_DEBIAN_SERVICE_PACKAGE_SECTION net)
# deb-systemd-helper and deb-systemd-invoke of the maintainer scripts.
set(CPACK_DEBIAN_SERVICE_PACKAGE_DEPENDS "init-system-helpers (>= 1.54~), ${SHORTLINK_LIBPQ_DEPENDS}")
set(CPACK_DEBIAN_SERVICE_PACKAGE_CONTROL_EXTRA
    ${CMAKE_CURRENT_SOURCE_DIR}/debian/service/conffiles
    ${CMAKE_CURRENT_SOURCE_DIR}/debian/service/postinst
    ${CMAKE_CURRENT_SOURCE_DIR}/debian/service/prerm
    ${CMAKE_CURRENT_SOURCE_DIR}/debian/service/postrm)
set(CPACK_DEBIAN_SERVICE_PACKAGE_CONTROL_STRICT_PERMISSION ON)
set(CPACK_COMPONENT_SERVICE_DESCRIPTION
"short-link web service with a bulk API, redirects and a home page
shortlink-service keeps short links in an SQLite file, answers the bulk
API that the shortlink-batch window uses, redirects visitors and counts
their visits. The package runs it under systemd as a dynamic
unprivileged user with its database in /var/lib/shortlink, listening on
127.0.0.1:8517 only; its settings are in /etc/default/shortlink-service.")

set(CPACK_DEBIAN_CLI_PACKAGE_NAME webtk)
set(CPACK_DEBIAN_CLI_PACKAGE_SECTION web)
set(CPACK_DEBIAN_CLI_PACKAGE_DEPENDS "${SHORTLINK_LIBCURL_DEPENDS}, ${SHORTLINK_LIBPQ_DEPENDS}, ${SHORTLINK_ICU_DEPENDS}")
# The system's certificate authorities, against which https:// sites are checked.
set(CPACK_DEBIAN_CLI_PACKAGE_RECOMMENDS "ca-certificates")
set(CPACK_COMPONENT_CLI_DESCRIPTION
"web page toolkit on the command line
webtk downloads web pages and decodes them (with detection of Chinese
encodings), dissects and resolves links, harvests links, e-mail
addresses and messenger contacts, crawls a site and shortens addresses
through a short-link service.")

set(CPACK_DEBIAN_DEV_PACKAGE_NAME libshortlink-toolkit-dev)
set(CPACK_DEBIAN_DEV_PACKAGE_SECTION libdevel)
# The static library loads libcurl when a download first needs it: the programs built with it need the
# library itself, not its headers.
set(CPACK_DEBIAN_DEV_PACKAGE_DEPENDS "${SHORTLINK_LIBCURL_DEPENDS}, zlib1g-dev, libicu-dev")
set(CPACK_DEBIAN_DEV_PACKAGE_SHLIBDEPS OFF)
set(CPACK_COMPONENT_DEV_DESCRIPTION
"web page toolkit for C++: static library and headers
Downloads over libcurl, an encoding detector for Chinese pages, URL
dissection and link resolution, harvesting of links, e-mail addresses
and messenger contacts, and a depth-first site crawler. Use it from
CMake with find_package(ShortlinkToolkit) and the target
ShortlinkToolkit::toolkit, or through pkg-config (shortlink-toolkit).")

include(CPack)
