# How other programs get libtrelviisp: `cmake --install` puts the versioned
# library (libtrelviisp.so.1 is its SONAME) into <libdir>, its header into
# <includedir>/trelviisp/, a pkg-config file into <libdir>/pkgconfig and a
# CMake package (trelviisp::trelviisp) into <libdir>/cmake/trelviisp. All of
# it is the component `trelviisp`.
include(GNUInstallDirs)
include(CMakePackageConfigHelpers)

set(_trelviisp_cmake_dir ${CMAKE_INSTALL_LIBDIR}/cmake/trelviisp)
install(TARGETS trelviisp EXPORT trelviisp-targets
  LIBRARY DESTINATION ${CMAKE_INSTALL_LIBDIR} COMPONENT trelviisp
  FILE_SET HEADERS DESTINATION ${CMAKE_INSTALL_INCLUDEDIR} COMPONENT trelviisp)
install(EXPORT trelviisp-targets NAMESPACE trelviisp:: DESTINATION ${_trelviisp_cmake_dir}
  COMPONENT trelviisp)
configure_package_config_file(${CMAKE_CURRENT_SOURCE_DIR}/trelviisp-config.cmake.in
  ${CMAKE_CURRENT_BINARY_DIR}/trelviisp-config.cmake
  INSTALL_DESTINATION ${_trelviisp_cmake_dir})
# Exports are only ever added, so any 1.x library serves a program built for an earlier one.
write_basic_package_version_file(${CMAKE_CURRENT_BINARY_DIR}/trelviisp-config-version.cmake
  VERSION ${TRELVIISP_VERSION} COMPATIBILITY SameMajorVersion)
install(FILES ${CMAKE_CURRENT_BINARY_DIR}/trelviisp-config.cmake
              ${CMAKE_CURRENT_BINARY_DIR}/trelviisp-config-version.cmake
  DESTINATION ${_trelviisp_cmake_dir} COMPONENT trelviisp)

# The pkg-config file finds the prefix from its own place, so an install
# with --prefix or DESTDIR needs no other configuration.
file(RELATIVE_PATH TRELVIISP_PC_TO_PREFIX /prefix/${CMAKE_INSTALL_LIBDIR}/pkgconfig /prefix)
string(REGEX REPLACE "/$" "" TRELVIISP_PC_TO_PREFIX "${TRELVIISP_PC_TO_PREFIX}")
configure_file(${CMAKE_CURRENT_SOURCE_DIR}/trelviisp.pc.in ${CMAKE_CURRENT_BINARY_DIR}/trelviisp.pc @ONLY)
install(FILES ${CMAKE_CURRENT_BINARY_DIR}/trelviisp.pc DESTINATION ${CMAKE_INSTALL_LIBDIR}/pkgconfig
  COMPONENT trelviisp)
