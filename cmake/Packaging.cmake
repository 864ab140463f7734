# Packages made by CPack from the install rules (cmake/Install.cmake), in a configured build:
#
#   cpack -G DEB    (POSIX builds: ravelkin_VERSION_ARCH.deb, everything under /usr)
#   cpack -G ZIP    (the win32 and win64 builds: ravelkin-VERSION-win32.zip / -win64.zip, the SDK)
set(CPACK_PACKAGE_NAME ravelkin)
set(CPACK_PACKAGE_VENDOR Ravelkin)
set(CPACK_PACKAGE_VERSION ${PROJECT_VERSION})
set(CPACK_PACKAGE_CONTACT "Ravelkin developers <dev@ravelkin.invalid>")
set(CPACK_PACKAGE_DESCRIPTION_SUMMARY
    "converts text files of undeclared encoding to UTF-8; merges and cleans A2L files")
set(CPACK_STRIP_FILES ON)
# MIT; the .deb carries it in its copyright file, the Windows zip as LICENSE beside the DLL.
set(CPACK_RESOURCE_FILE_LICENSE ${PROJECT_SOURCE_DIR}/LICENSE)

if(WIN32)
  set(CPACK_GENERATOR ZIP)
  if(CMAKE_SIZEOF_VOID_P EQUAL 4)
    set(CPACK_SYSTEM_NAME win32)
  else()
    set(CPACK_SYSTEM_NAME win64)
  endif()
  set(CPACK_PACKAGE_FILE_NAME ravelkin-${PROJECT_VERSION}-${CPACK_SYSTEM_NAME})
else()
  set(CPACK_GENERATOR DEB)
  set(CPACK_PACKAGING_INSTALL_PREFIX /usr)
  set(CPACK_DEBIAN_FILE_NAME DEB-DEFAULT)
  set(CPACK_DEBIAN_PACKAGE_SECTION utils)
  set(CPACK_DEBIAN_PACKAGE_PRIORITY optional)
  # The dependencies are what dpkg-shlibdeps finds the binaries need (the package's own library
  # is found in the package).
  set(CPACK_DEBIAN_PACKAGE_SHLIBDEPS ON)
  # The shlibs file lets other packages depend on this one the same way, and the ldconfig
  # trigger refreshes the loader's cache (written here rather than by CPack, whose maintainer
  # scripts call ldconfig directly, which Debian no longer does).
  set(_rk_control ${PROJECT_BINARY_DIR}/packaging/debian)
  file(WRITE ${_rk_control}/shlibs
       "libravelkin ${PROJECT_VERSION_MAJOR} ravelkin (>= ${PROJECT_VERSION})\n")
  file(WRITE ${_rk_control}/triggers "activate-noawait ldconfig\n")
  # A maintainer script of this name keeps CPack from writing its own ldconfig call; there is
  # nothing else to do on installation or removal.
  foreach(_rk_script IN ITEMS postinst postrm)
    file(WRITE ${_rk_control}/${_rk_script} "#!/bin/sh\nset -e\nexit 0\n")
  endforeach()
  set(CPACK_DEBIAN_PACKAGE_CONTROL_EXTRA ${_rk_control}/shlibs ${_rk_control}/triggers
      ${_rk_control}/postinst ${_rk_control}/postrm)
  # The synopsis is CPACK_PACKAGE_DESCRIPTION_SUMMARY; CPack indents these lines by one space.
  set(CPACK_DEBIAN_PACKAGE_DESCRIPTION
"Ravelkin rewrites a text file whose encoding is not declared as UTF-8 with a
byte-order mark and CR LF line ends, by trying a fixed, ordered list of code
pages. For A2L files (ASAM MCD-2 MC) it also merges the files named on
/include lines and removes A2ML blocks, IF_DATA blocks and block comments.
.
This package holds the command-line tool ravelkin, the shared library
libravelkin with its C header, CMake package and pkg-config file.")
  set(CPACK_DEBIAN_PACKAGE_CONTROL_STRICT_PERMISSION ON)
endif()

include(CPack)
