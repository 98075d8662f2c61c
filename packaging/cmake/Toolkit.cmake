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
# The headers of every folder under src/ that the library compiles sources from, subfolders included.
get_target_property(TOOLKIT_SOURCE_FILES toolkit SOURCES)
set(TOOLKIT_HEADER_FOLDERS)
foreach(source IN LISTS TOOLKIT_SOURCE_FILES)
  file(RELATIVE_PATH relative ${PROJECT_SOURCE_DIR}/src ${source})
  # Only sources in a folder: a name without a slash would be a file straight under src/.
  if(relative MATCHES "^([^/]+)/")
    list(APPEND TOOLKIT_HEADER_FOLDERS ${CMAKE_MATCH_1})
  endif()
endforeach()
list(REMOVE_DUPLICATES TOOLKIT_HEADER_FOLDERS)
foreach(folder IN LISTS TOOLKIT_HEADER_FOLDERS)
  install(DIRECTORY ${PROJECT_SOURCE_DIR}/src/${folder}
          DESTINATION ${CMAKE_INSTALL_INCLUDEDIR}/${TOOLKIT_INCLUDE_SUBDIR}
          COMPONENT dev FILES_MATCHING PATTERN "*.h")
endforeach()

install(EXPORT ShortlinkToolkitTargets NAMESPACE ShortlinkToolkit::
        DESTINATION ${TOOLKIT_CMAKE_DIR} COMPONENT dev)
configure_package_config_file(cmake/ShortlinkToolkitConfig.cmake.in ShortlinkToolkitConfig.cmake
                              INSTALL_DESTINATION ${TOOLKIT_CMAKE_DIR})
write_basic_package_version_file(ShortlinkToolkitConfigVersion.cmake COMPATIBILITY SameMajorVersion)
install(FILES ${CMAKE_CURRENT_BINARY_DIR}/ShortlinkToolkitConfig.cmake
              ${CMAKE_CURRENT_BINARY_DIR}/ShortlinkToolkitConfigVersion.cmake
        DESTINATION ${TOOLKIT_CMAKE_DIR} COMPONENT dev)

configure_file(cmake/shortlink-toolkit.pc.in shortlink-toolkit.pc @ONLY)
install(FILES ${CMAKE_CURRENT_BINARY_DIR}/shortlink-toolkit.pc
        DESTINATION ${CMAKE_INSTALL_LIBDIR}/pkgconfig COMPONENT dev)

install_package_docs(dev libshortlink-toolkit-dev)
list(APPEND SHORTLINK_COMPONENTS dev)
