# What `cmake --install` puts under the prefix, the CMake package for the build tree and
# for the installed copy, and the .deb and .tar.gz that CPack makes:
#   bin/kqpack                          the packer
#   share/kqsetup/kqstub.exe            the stub (kqpack finds it there by default)
#   share/kqsetup/kqpack.exe            kqpack for Windows, which finds the stub beside it
#   share/man/man1/kqpack.1             the manual page
#   lib/cmake/KQSetup/                  find_package(KQSetup) and kqsetup_add_installer()
include(GNUInstallDirs)
include(CMakePackageConfigHelpers)

set(KQ_VERSION 1.0.0)
set(KQ_PACKAGE_DIR "${CMAKE_INSTALL_LIBDIR}/cmake/KQSetup")

install(TARGETS kqpack RUNTIME DESTINATION "${CMAKE_INSTALL_BINDIR}")
install(FILES "${KQ_WIN_BINARY_DIR}/kqstub.exe" DESTINATION "${CMAKE_INSTALL_DATADIR}/kqsetup")
install(PROGRAMS "${KQ_WIN_BINARY_DIR}/kqpack.exe" DESTINATION "${CMAKE_INSTALL_DATADIR}/kqsetup")
install(FILES "${PROJECT_SOURCE_DIR}/packer/kqpack.1" DESTINATION "${CMAKE_INSTALL_MANDIR}/man1")

# The installed package: paths relative to the package directory, so the prefix moves.
set(KQ_PACKAGE_KQPACK "${CMAKE_INSTALL_BINDIR}/kqpack")
set(KQ_PACKAGE_STUB "${CMAKE_INSTALL_DATADIR}/kqsetup/kqstub.exe")
configure_package_config_file("${PROJECT_SOURCE_DIR}/cmake/package/KQSetupConfig.cmake.in"
  "${CMAKE_BINARY_DIR}/package-install/KQSetupConfig.cmake"
  INSTALL_DESTINATION "${KQ_PACKAGE_DIR}"
  PATH_VARS KQ_PACKAGE_KQPACK KQ_PACKAGE_STUB)
write_basic_package_version_file("${CMAKE_BINARY_DIR}/package-install/KQSetupConfigVersion.cmake"
  VERSION "${KQ_VERSION}" COMPATIBILITY SameMajorVersion ARCH_INDEPENDENT)
install(FILES "${CMAKE_BINARY_DIR}/package-install/KQSetupConfig.cmake"
              "${CMAKE_BINARY_DIR}/package-install/KQSetupConfigVersion.cmake"
              "${PROJECT_SOURCE_DIR}/cmake/package/KQSetupFunctions.cmake"
        DESTINATION "${KQ_PACKAGE_DIR}")

# The build tree's package (KQSetup_DIR=<build>/cmake-package): this build's kqpack and stub.
set(KQ_PACKAGE_KQPACK "packer/kqpack")
set(KQ_PACKAGE_STUB "win/kqstub.exe")
configure_package_config_file("${PROJECT_SOURCE_DIR}/cmake/package/KQSetupConfig.cmake.in"
  "${CMAKE_BINARY_DIR}/cmake-package/KQSetupConfig.cmake"
  INSTALL_DESTINATION "cmake-package"
  INSTALL_PREFIX "${CMAKE_BINARY_DIR}"
  PATH_VARS KQ_PACKAGE_KQPACK KQ_PACKAGE_STUB)
configure_file("${CMAKE_BINARY_DIR}/package-install/KQSetupConfigVersion.cmake"
               "${CMAKE_BINARY_DIR}/cmake-package/KQSetupConfigVersion.cmake" COPYONLY)
configure_file("${PROJECT_SOURCE_DIR}/cmake/package/KQSetupFunctions.cmake"
               "${CMAKE_BINARY_DIR}/cmake-package/KQSetupFunctions.cmake" COPYONLY)

set(CPACK_PACKAGE_NAME kqsetup)
set(CPACK_PACKAGE_VERSION "${KQ_VERSION}")
set(CPACK_PACKAGE_VENDOR "KQSetup")
set(CPACK_PACKAGE_CONTACT "KQSetup developers <kqsetup@localhost>")
set(CPACK_PACKAGE_DESCRIPTION_SUMMARY "Single-file installers for 32-bit Windows, built on Linux")
set(CPACK_GENERATOR "DEB;TGZ")
set(CPACK_DEBIAN_FILE_NAME DEB-DEFAULT)
set(CPACK_DEBIAN_PACKAGE_SECTION devel)
set(CPACK_DEBIAN_PACKAGE_SHLIBDEPS OFF)
set(CPACK_DEBIAN_PACKAGE_DEPENDS "libc6, libstdc++6, libgcc-s1")
set(CPACK_DEBIAN_PACKAGE_SUGGESTS "cmake, g++-mingw-w64-i686")
set(CPACK_STRIP_FILES ON)
include(CPack)
