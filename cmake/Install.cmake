# What `cmake --install` puts in place, under the GNU directory layout:
#   - the shared library (libravelkin.so.X.Y.Z with its SONAME link libravelkin.so.X, and the
#     development link libravelkin.so; on Windows the DLL in bin and its import library in lib),
#   - the public header <ravelkin/ravelkin.h>,
#   - the tool `ravelkin` (POSIX builds) and its bash and zsh completions,
#   - a CMake package: find_package(Ravelkin) gives the imported target Ravelkin::ravelkin,
#   - a pkg-config file, ravelkin.pc.
# The static core the shared library is built from is linked in privately: it is neither installed
# nor exported, and a consumer links the shared library alone.
#
# Components: Runtime (library, tool) and Development (header, development link, import library,
# CMake package, pkg-config file).
include(GNUInstallDirs)
include(CMakePackageConfigHelpers)

set(RAVELKIN_INSTALL_CMAKEDIR "${CMAKE_INSTALL_LIBDIR}/cmake/Ravelkin")

install(TARGETS ravelkin EXPORT RavelkinTargets
  RUNTIME DESTINATION ${CMAKE_INSTALL_BINDIR} COMPONENT Runtime
  LIBRARY DESTINATION ${CMAKE_INSTALL_LIBDIR} COMPONENT Runtime
    NAMELINK_COMPONENT Development
  ARCHIVE DESTINATION ${CMAKE_INSTALL_LIBDIR} COMPONENT Development
  INCLUDES DESTINATION ${CMAKE_INSTALL_INCLUDEDIR})
install(FILES ${PROJECT_SOURCE_DIR}/include/ravelkin/ravelkin.h
  DESTINATION ${CMAKE_INSTALL_INCLUDEDIR}/ravelkin COMPONENT Development)

if(TARGET ravelkin_cli)
  # The installed tool finds the library beside it, relative to its own location, so that an
  # installation under any prefix works without a library search path. Packagers who want no
  # run path set CMAKE_SKIP_INSTALL_RPATH.
  if(UNIX AND NOT APPLE AND NOT IS_ABSOLUTE "${CMAKE_INSTALL_BINDIR}"
     AND NOT IS_ABSOLUTE "${CMAKE_INSTALL_LIBDIR}")
    file(RELATIVE_PATH _rk_bin_to_lib "/${CMAKE_INSTALL_BINDIR}" "/${CMAKE_INSTALL_LIBDIR}")
    set_target_properties(ravelkin_cli PROPERTIES INSTALL_RPATH "$ORIGIN/${_rk_bin_to_lib}")
  endif()
  install(TARGETS ravelkin_cli RUNTIME DESTINATION ${CMAKE_INSTALL_BINDIR} COMPONENT Runtime)
  # Its completions for bash and zsh, where those shells look for them.
  install(FILES ${PROJECT_SOURCE_DIR}/packaging/completion/ravelkin.bash
    DESTINATION ${CMAKE_INSTALL_DATAROOTDIR}/bash-completion/completions RENAME ravelkin
    COMPONENT Runtime)
  install(FILES ${PROJECT_SOURCE_DIR}/packaging/completion/_ravelkin
    DESTINATION ${CMAKE_INSTALL_DATAROOTDIR}/zsh/vendor-completions COMPONENT Runtime)
endif()

# The CMake package. The files locate the installation relative to their own place, so the
# package may be moved or installed with `cmake --install --prefix`.
install(EXPORT RavelkinTargets
  NAMESPACE Ravelkin::
  DESTINATION ${RAVELKIN_INSTALL_CMAKEDIR}
  COMPONENT Development)
configure_package_config_file(${CMAKE_CURRENT_LIST_DIR}/RavelkinConfig.cmake.in
  ${PROJECT_BINARY_DIR}/RavelkinConfig.cmake
  INSTALL_DESTINATION ${RAVELKIN_INSTALL_CMAKEDIR})
write_basic_package_version_file(${PROJECT_BINARY_DIR}/RavelkinConfigVersion.cmake
  VERSION ${PROJECT_VERSION}
  COMPATIBILITY SameMajorVersion)
install(FILES
    ${PROJECT_BINARY_DIR}/RavelkinConfig.cmake
    ${PROJECT_BINARY_DIR}/RavelkinConfigVersion.cmake
  DESTINATION ${RAVELKIN_INSTALL_CMAKEDIR}
  COMPONENT Development)

# The pkg-config file names absolute directories, so it is written at install time, for the
# prefix actually installed to (which `cmake --install --prefix` may change after configuring).
foreach(_rk_dir IN ITEMS LIBDIR INCLUDEDIR)
  if(IS_ABSOLUTE "${CMAKE_INSTALL_${_rk_dir}}")
    set(_rk_pc_${_rk_dir} "${CMAKE_INSTALL_${_rk_dir}}")
  else()
    set(_rk_pc_${_rk_dir} "\${prefix}/${CMAKE_INSTALL_${_rk_dir}}")
  endif()
endforeach()
# The Windows SDK is a zip unpacked anywhere: there the file finds the prefix from its own place.
if(WIN32 AND NOT IS_ABSOLUTE "${CMAKE_INSTALL_LIBDIR}")
  file(RELATIVE_PATH _rk_pc_up "/${CMAKE_INSTALL_LIBDIR}/pkgconfig" "/")
  string(REGEX REPLACE "/$" "" _rk_pc_up "${_rk_pc_up}")
  set(_rk_pc_prefix_code "set(RAVELKIN_PC_PREFIX [==[\${pcfiledir}/${_rk_pc_up}]==])")
else()
  set(_rk_pc_prefix_code
      "get_filename_component(RAVELKIN_PC_PREFIX \"\${CMAKE_INSTALL_PREFIX}\" ABSOLUTE)")
endif()
install(CODE "
${_rk_pc_prefix_code}
set(RAVELKIN_PC_LIBDIR [==[${_rk_pc_LIBDIR}]==])
set(RAVELKIN_PC_INCLUDEDIR [==[${_rk_pc_INCLUDEDIR}]==])
set(RAVELKIN_PC_VERSION [==[${PROJECT_VERSION}]==])
configure_file([==[${CMAKE_CURRENT_LIST_DIR}/ravelkin.pc.in]==]
  [==[${PROJECT_BINARY_DIR}/ravelkin.pc]==] @ONLY)
" COMPONENT Development)
install(FILES ${PROJECT_BINARY_DIR}/ravelkin.pc
  DESTINATION ${CMAKE_INSTALL_LIBDIR}/pkgconfig
  COMPONENT Development)

if(WIN32)
  # The SDK: the module-definition file and the import library for MSVC linkers beside the MinGW
  # one (src/CMakeLists.txt makes them), the host declarations, and the licence, which goes
  # wherever the DLL goes.
  install(FILES $<TARGET_FILE_DIR:ravelkin>/ravelkin.def $<TARGET_FILE_DIR:ravelkin>/ravelkin.lib
    DESTINATION ${CMAKE_INSTALL_LIBDIR} COMPONENT Development)
  install(FILES ${PROJECT_SOURCE_DIR}/packaging/windows/HOST-DECLARATIONS.txt
    DESTINATION . COMPONENT Development)
  install(FILES ${PROJECT_SOURCE_DIR}/LICENSE DESTINATION . COMPONENT Runtime)
else()
  # The manual page ravelkin(1), compressed as Debian has it, and the copyright notice (with the
  # licence of LICENSE) and change log under share/doc/ravelkin.
  set(_rk_doc_dir ${CMAKE_INSTALL_DATAROOTDIR}/doc/ravelkin)
  find_program(RAVELKIN_GZIP gzip)
  if(RAVELKIN_GZIP)
    set(_rk_gz ${PROJECT_BINARY_DIR}/packaging)
    add_custom_command(OUTPUT ${_rk_gz}/ravelkin.1.gz ${_rk_gz}/changelog.gz
      COMMAND ${CMAKE_COMMAND} -E make_directory ${_rk_gz}
      COMMAND ${RAVELKIN_GZIP} -9nc ${PROJECT_SOURCE_DIR}/docs/man/ravelkin.1 > ${_rk_gz}/ravelkin.1.gz
      COMMAND ${RAVELKIN_GZIP} -9nc ${PROJECT_SOURCE_DIR}/packaging/debian/changelog > ${_rk_gz}/changelog.gz
      DEPENDS ${PROJECT_SOURCE_DIR}/docs/man/ravelkin.1 ${PROJECT_SOURCE_DIR}/packaging/debian/changelog
      VERBATIM)
    add_custom_target(ravelkin_compressed_docs ALL DEPENDS ${_rk_gz}/ravelkin.1.gz ${_rk_gz}/changelog.gz)
    install(FILES ${_rk_gz}/ravelkin.1.gz DESTINATION ${CMAKE_INSTALL_MANDIR}/man1 COMPONENT Runtime)
    install(FILES ${_rk_gz}/changelog.gz DESTINATION ${_rk_doc_dir} COMPONENT Runtime)
  else()
    install(FILES ${PROJECT_SOURCE_DIR}/docs/man/ravelkin.1 DESTINATION ${CMAKE_INSTALL_MANDIR}/man1
      COMPONENT Runtime)
    install(FILES ${PROJECT_SOURCE_DIR}/packaging/debian/changelog DESTINATION ${_rk_doc_dir}
      COMPONENT Runtime)
  endif()
  install(FILES ${PROJECT_SOURCE_DIR}/packaging/debian/copyright DESTINATION ${_rk_doc_dir}
    COMPONENT Runtime)
  # What lintian reports about the Debian package by design: one package holds the tool, the
  # library and its development files (packaging/debian/lintian-overrides says why).
  install(FILES ${PROJECT_SOURCE_DIR}/packaging/debian/lintian-overrides
    DESTINATION ${CMAKE_INSTALL_DATAROOTDIR}/lintian/overrides RENAME ravelkin COMPONENT Runtime)
endif()
