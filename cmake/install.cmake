# Installation: the API headers under include/velqor/, the library, both programs,
# a CMake package configuration (find_package(velqor) gives velqor::velqor) and
# velqor.pc for pkg-config. Both descriptions are relocatable: they find the
# prefix from their own place, so `cmake --install build --prefix DIR` works.
include(GNUInstallDirs)
include(CMakePackageConfigHelpers)

set(VELQOR_CMAKE_DIR ${CMAKE_INSTALL_LIBDIR}/cmake/velqor)

# The installed headers use C++20 (std::span); consumers get the standard with
# the target.
target_compile_features(velqor PUBLIC cxx_std_20)

# What callers use: the API and the headers it includes, the batch verifier,
# the message digest, the version, and the address parser (none of them needs
# GMP). The engine, its field kernels and tables, the
# platform wrappers and the message internals stay inside the build; so does
# btc/wallet.h, whose key record is about to change with the wiping of secrets.
install(FILES velqor/velqor.h velqor/result.h velqor/bytes.h velqor/secret.h velqor/keys.h
  velqor/batch.h velqor/digest.h ${CMAKE_CURRENT_BINARY_DIR}/generated/include/velqor/version.h
  DESTINATION ${CMAKE_INSTALL_INCLUDEDIR}/velqor)
install(FILES velqor/btc/addr.h DESTINATION ${CMAKE_INSTALL_INCLUDEDIR}/velqor/btc)

# Script verification, GMP-free like the API.
install(FILES velqor/script.h DESTINATION ${CMAKE_INSTALL_INCLUDEDIR}/velqor)

# A static library leaves GMP and libcrypto to the consumer's link; a shared one
# carries them itself.
if(NOT BUILD_SHARED_LIBS)
  target_link_libraries(velqor INTERFACE $<INSTALL_INTERFACE:$<LINK_ONLY:PkgConfig::GMP>>)
endif()

install(TARGETS velqor EXPORT velqorTargets
  ARCHIVE DESTINATION ${CMAKE_INSTALL_LIBDIR}
  LIBRARY DESTINATION ${CMAKE_INSTALL_LIBDIR}
  RUNTIME DESTINATION ${CMAKE_INSTALL_BINDIR})

# Installed programs find a shared library beside them, wherever the prefix is.
if(BUILD_SHARED_LIBS)
  file(RELATIVE_PATH VELQOR_BIN_TO_LIB /root/${CMAKE_INSTALL_BINDIR} /root/${CMAKE_INSTALL_LIBDIR})
  set_target_properties(velqor-demo velqor-cli PROPERTIES INSTALL_RPATH "$ORIGIN/${VELQOR_BIN_TO_LIB}")
endif()
install(TARGETS velqor-demo velqor-cli RUNTIME DESTINATION ${CMAKE_INSTALL_BINDIR})
# The tool's manual page and its bash completion.
install(FILES cli/velqor.1 DESTINATION ${CMAKE_INSTALL_MANDIR}/man1)
install(FILES cli/velqor.bash-completion
  DESTINATION ${CMAKE_INSTALL_DATADIR}/bash-completion/completions RENAME velqor)

install(EXPORT velqorTargets NAMESPACE velqor:: DESTINATION ${VELQOR_CMAKE_DIR})
if(BUILD_SHARED_LIBS)
  set(VELQOR_STATIC OFF)
else()
  set(VELQOR_STATIC ON)
endif()
configure_package_config_file(cmake/velqorConfig.cmake.in
  ${CMAKE_CURRENT_BINARY_DIR}/velqorConfig.cmake
  INSTALL_DESTINATION ${VELQOR_CMAKE_DIR})
# Before 1.0 a new minor version may change the interface.
write_basic_package_version_file(${CMAKE_CURRENT_BINARY_DIR}/velqorConfigVersion.cmake
  COMPATIBILITY SameMinorVersion)
install(FILES
  ${CMAKE_CURRENT_BINARY_DIR}/velqorConfig.cmake
  ${CMAKE_CURRENT_BINARY_DIR}/velqorConfigVersion.cmake
  DESTINATION ${VELQOR_CMAKE_DIR})

# velqor.pc: the prefix is found from the file's own directory when the library
# directory lies inside the prefix.
if(IS_ABSOLUTE "${CMAKE_INSTALL_LIBDIR}" OR IS_ABSOLUTE "${CMAKE_INSTALL_INCLUDEDIR}")
  set(VELQOR_PC_PREFIX "${CMAKE_INSTALL_PREFIX}")
else()
  file(RELATIVE_PATH VELQOR_PC_TO_PREFIX /root/${CMAKE_INSTALL_LIBDIR}/pkgconfig /root)
  string(REGEX REPLACE "/$" "" VELQOR_PC_TO_PREFIX "${VELQOR_PC_TO_PREFIX}")
  set(VELQOR_PC_PREFIX "\${pcfiledir}/${VELQOR_PC_TO_PREFIX}")
endif()
set(VELQOR_PC_LIBDIR "${CMAKE_INSTALL_LIBDIR}")
set(VELQOR_PC_INCLUDEDIR "${CMAKE_INSTALL_INCLUDEDIR}")
foreach(dir VELQOR_PC_LIBDIR VELQOR_PC_INCLUDEDIR)
  if(NOT IS_ABSOLUTE "${${dir}}")
    set(${dir} "\${prefix}/${${dir}}")
  endif()
endforeach()
# A static consumer links GMP and libcrypto itself, so plain `pkg-config --libs`
# must name them; a shared library needs them only for `--static` links.
if(BUILD_SHARED_LIBS)
  set(VELQOR_PC_REQUIRES "Requires.private: gmpxx gmp libcrypto")
else()
  set(VELQOR_PC_REQUIRES "Requires: gmpxx gmp libcrypto")
endif()
configure_file(cmake/velqor.pc.in ${CMAKE_CURRENT_BINARY_DIR}/velqor.pc @ONLY)
install(FILES ${CMAKE_CURRENT_BINARY_DIR}/velqor.pc DESTINATION ${CMAKE_INSTALL_LIBDIR}/pkgconfig)

# Installs this build into a temporary prefix and builds and runs the example
# against it through find_package and through pkg-config.
if(VELQOR_TESTS)
  add_test(NAME Install_Consumers_BuildAndRun
    COMMAND bash ${CMAKE_CURRENT_SOURCE_DIR}/tests/install/run.sh
      ${CMAKE_CURRENT_BINARY_DIR} ${CMAKE_CURRENT_SOURCE_DIR} ${CMAKE_CXX_COMPILER} ${VELQOR_SANITIZE})
  set_tests_properties(Install_Consumers_BuildAndRun PROPERTIES TIMEOUT 600)
endif()

# The shared library (of this build, or the one made for the test) exports the
# public API alone.
if(VELQOR_TESTS AND VELQOR_SHARED_LIBRARY)
  add_test(NAME Library_DynamicSymbols_OnlyThePublicApi
    COMMAND bash ${CMAKE_CURRENT_SOURCE_DIR}/tests/install/symbols.sh
      $<TARGET_FILE:${VELQOR_SHARED_LIBRARY}>)
endif()
