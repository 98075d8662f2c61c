# The toolkit for other programs: the static library, its public headers (installed by folder, so the
# include paths stay "web/MyHTMLUnit.h", "platform/Classes.h", "text/SmartLoadUni.h"), a CMake package
# (find_package(ShortlinkToolkit), target ShortlinkToolkit::toolkit) and a pkg-config file
# (shortlink-toolkit).
include(CMakePackageConfigHelpers)

set(TOOLKIT_INCLUDE_SUBDIR shortlink-toolkit)
set(TOOLKIT_CMAKE_DIR ${CMAKE_INSTALL_LIBDIR}/cmake/ShortlinkToolkit)

# Installed as libshortlink-toolkit.a; position-independent, so it links into shared objects too.
set_target_properties(toolkit PROPERTIES
  OUTPUT_NAME shortlink-toolkit
  EXPORT_NAME toolkit
  POSITION_INDEPENDENT_CODE ON)
# Its headers need C++20; a program that links the toolkit gets it.
target_compile_features(toolkit PUBLIC cxx_std_20)

install(TARGETS toolkit EXPORT ShortlinkToolkitTargets
        ARCHIVE DESTINATION ${CMAKE_INSTALL_LIBDIR} COMPONENT dev
        INCLUDES DESTINATION ${CMAKE_INSTALL_INCLUDEDIR}/${TOOLKIT_INCLUDE_SUBDIR})
# The public headers, each installed under its folder so that the include paths stay
# "web/MyHTMLUnit.h", "platform/Classes.h". Only these: a header that says it is internal to its folder
# stays behind (one of them includes <curl/curl.h>, which no installed header may name). A header on
# this list includes only headers on it; scripts/test-packages compiles all that are installed, in one
# program, and checks that none reaches libcurl's headers.
set(TOOLKIT_PUBLIC_HEADERS
  common/BatchBody.h
  common/CommonUnit.h
  platform/Classes.h
  platform/CodePage.h
  platform/StdCtrls.h
  platform/SysUtils.h
  scan/AsciiCase.h
  scan/ByteText.h
  scan/CharFinder.h
  scan/HarvestText.h
  scan/SplitAndJoin.h
  scan/TextLines.h
  scan/TextSearch.h
  scan/Trim.h
  scan/WidePath.h
  text/GB2BigUni.h
  text/SmartLoadUni.h
  text/Utf8Sample.h
  web/MyHTMLUnit.h
  web/crawl/CrawlBudget.h
  web/crawl/CrawlContext.h
  web/crawl/CrawlObserver.h
  web/crawl/CrawlTargets.h
  web/crawl/ParallelCrawl.h
  web/download/BodyDecoding.h
  web/download/Download.h
  web/download/StreamClientAgent.h
  web/harvest/ContactLinks.h
  web/harvest/EmailRules.h
  web/http/HttpCli.h
  web/http/HttpError.h
  web/http/HttpLimits.h
  web/http/IdHTTPStandins.h
  web/http/MultiFetch.h
  web/http/ReplyHead.h
  web/http/RequestObject.h
  web/links/UrlRules.h)
foreach(header IN LISTS TOOLKIT_PUBLIC_HEADERS)
  get_filename_component(folder ${header} DIRECTORY)
  install(FILES ${PROJECT_SOURCE_DIR}/src/${header}
          DESTINATION ${CMAKE_INSTALL_INCLUDEDIR}/${TOOLKIT_INCLUDE_SUBDIR}/${folder} COMPONENT dev)
endforeach()
# The project's version, generated at configure time; the version check's header includes it.
install(FILES ${PROJECT_BINARY_DIR}/generated/ProjectVersion.h
        DESTINATION ${CMAKE_INSTALL_INCLUDEDIR}/${TOOLKIT_INCLUDE_SUBDIR} COMPONENT dev)

install(EXPORT ShortlinkToolkitTargets NAMESPACE ShortlinkToolkit::
        DESTINATION ${TOOLKIT_CMAKE_DIR} COMPONENT dev)
configure_package_config_file(cmake/ShortlinkToolkitConfig.cmake.in ShortlinkToolkitConfig.cmake
                              INSTALL_DESTINATION ${TOOLKIT_CMAKE_DIR})
write_basic_package_version_file(ShortlinkToolkitConfigVersion.cmake COMPATIBILITY SameMajorVersion)
install(FILES ${CMAKE_CURRENT_BINARY_DIR}/ShortlinkToolkitConfig.cmake
              ${CMAKE_CURRENT_BINARY_DIR}/ShortlinkToolkitConfigVersion.cmake
        DESTINATION ${TOOLKIT_CMAKE_DIR} COMPONENT dev)

file(RELATIVE_PATH TOOLKIT_PC_TO_PREFIX /prefix/${CMAKE_INSTALL_LIBDIR}/pkgconfig /prefix)
string(REGEX REPLACE "/$" "" TOOLKIT_PC_TO_PREFIX "${TOOLKIT_PC_TO_PREFIX}")
configure_file(cmake/shortlink-toolkit.pc.in shortlink-toolkit.pc @ONLY)
install(FILES ${CMAKE_CURRENT_BINARY_DIR}/shortlink-toolkit.pc
        DESTINATION ${CMAKE_INSTALL_LIBDIR}/pkgconfig COMPONENT dev)

install_package_docs(dev libshortlink-toolkit-dev)
list(APPEND SHORTLINK_COMPONENTS dev)
