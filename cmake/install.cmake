# What `cmake --install` and `cpack` ship besides the targets, which their own folders install:
# the CMake package and the pkg-config file of pdms, the man page, and the Debian package settings.
include(CMakePackageConfigHelpers)

set(PDMS_CMAKE_DIR ${CMAKE_INSTALL_LIBDIR}/cmake/pdms)
install(EXPORT pdmsTargets NAMESPACE pdms:: DESTINATION ${PDMS_CMAKE_DIR})
configure_package_config_file(cmake/pdmsConfig.cmake.in ${PROJECT_BINARY_DIR}/pdmsConfig.cmake
  INSTALL_DESTINATION ${PDMS_CMAKE_DIR})
write_basic_package_version_file(${PROJECT_BINARY_DIR}/pdmsConfigVersion.cmake
  COMPATIBILITY SameMajorVersion)
install(FILES ${PROJECT_BINARY_DIR}/pdmsConfig.cmake ${PROJECT_BINARY_DIR}/pdmsConfigVersion.cmake
  DESTINATION ${PDMS_CMAKE_DIR})

# pdms.pc names the prefix relative to its own folder, whatever prefix the install ends up under.
file(RELATIVE_PATH PDMS_PC_PREFIX ${CMAKE_INSTALL_FULL_LIBDIR}/pkgconfig ${CMAKE_INSTALL_PREFIX})
string(REGEX REPLACE "/$" "" PDMS_PC_PREFIX "${PDMS_PC_PREFIX}")
configure_file(cmake/pdms.pc.in ${PROJECT_BINARY_DIR}/pdms.pc @ONLY)
install(FILES ${PROJECT_BINARY_DIR}/pdms.pc DESTINATION ${CMAKE_INSTALL_LIBDIR}/pkgconfig)

install(FILES doc/meshport.1 DESTINATION ${CMAKE_INSTALL_MANDIR}/man1)

# cpack -G DEB: one package holding the program, the library, its header and both package files.
set(CPACK_PACKAGE_NAME meshport)
set(CPACK_PACKAGE_VENDOR "Meshport")
set(CPACK_PACKAGE_CONTACT "Meshport maintainers")
set(CPACK_PACKAGE_DESCRIPTION_SUMMARY
  "Wavefront OBJ to Open Inventor 2.0 converter, with the pdms polygon object store library")
set(CPACK_PACKAGE_DESCRIPTION
  "meshport converts a polygon model in the Wavefront OBJ format, with the MTL material library it names, into one Open Inventor 2.0 ASCII scene. The package also holds pdms, the polygon object store under it, as a static library with its header, a CMake package and a pkg-config file.")
set(CPACK_PACKAGING_INSTALL_PREFIX /usr)
set(CPACK_DEBIAN_FILE_NAME DEB-DEFAULT)
set(CPACK_DEBIAN_PACKAGE_SECTION graphics)
set(CPACK_DEBIAN_PACKAGE_SHLIBDEPS ON)
set(CPACK_STRIP_FILES ON)
include(CPack)
