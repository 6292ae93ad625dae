include(CMakePackageConfigHelpers)
install(TARGETS ortolm EXPORT ortolmTargets LIBRARY DESTINATION ${CMAKE_INSTALL_LIBDIR})
install(DIRECTORY include/ortolm DESTINATION ${CMAKE_INSTALL_INCLUDEDIR})
install(EXPORT ortolmTargets NAMESPACE ortolm:: DESTINATION ${CMAKE_INSTALL_LIBDIR}/cmake/ortolm)
configure_package_config_file(cmake/ortolmConfig.cmake.in
  ${CMAKE_CURRENT_BINARY_DIR}/ortolmConfig.cmake
  INSTALL_DESTINATION ${CMAKE_INSTALL_LIBDIR}/cmake/ortolm)
write_basic_package_version_file(${CMAKE_CURRENT_BINARY_DIR}/ortolmConfigVersion.cmake
  COMPATIBILITY SameMajorVersion)
install(FILES ${CMAKE_CURRENT_BINARY_DIR}/ortolmConfig.cmake ${CMAKE_CURRENT_BINARY_DIR}/ortolmConfigVersion.cmake
  DESTINATION ${CMAKE_INSTALL_LIBDIR}/cmake/ortolm)

# ortolm.pc finds the prefix from its own place, so the package may be
# installed with --prefix or moved as a whole.
if(IS_ABSOLUTE "${CMAKE_INSTALL_LIBDIR}" OR IS_ABSOLUTE "${CMAKE_INSTALL_INCLUDEDIR}")
  set(ORTOLM_PC_PREFIX ${CMAKE_INSTALL_PREFIX})
  set(ORTOLM_PC_LIBDIR ${CMAKE_INSTALL_FULL_LIBDIR})
  set(ORTOLM_PC_INCLUDEDIR ${CMAKE_INSTALL_FULL_INCLUDEDIR})
else()
  file(RELATIVE_PATH up /prefix/${CMAKE_INSTALL_LIBDIR}/pkgconfig /prefix)
  string(REGEX REPLACE "/$" "" up "${up}")
  set(ORTOLM_PC_PREFIX "\${pcfiledir}/${up}")
  set(ORTOLM_PC_LIBDIR "\${prefix}/${CMAKE_INSTALL_LIBDIR}")
  set(ORTOLM_PC_INCLUDEDIR "\${prefix}/${CMAKE_INSTALL_INCLUDEDIR}")
endif()
configure_file(cmake/ortolm.pc.in ${CMAKE_CURRENT_BINARY_DIR}/ortolm.pc @ONLY)
install(FILES ${CMAKE_CURRENT_BINARY_DIR}/ortolm.pc DESTINATION ${CMAKE_INSTALL_LIBDIR}/pkgconfig)

if(TARGET ortolm-emulator)
  install(TARGETS ortolm-emulator RUNTIME DESTINATION ${CMAKE_INSTALL_BINDIR})
endif()
# The examples, with the CMakeLists.txt that builds them against the installed package.
install(DIRECTORY examples/ DESTINATION ${CMAKE_INSTALL_DOCDIR}/examples
  FILES_MATCHING PATTERN "*.c" PATTERN "*.cpp" PATTERN "*.h" PATTERN "CMakeLists.txt" PATTERN "README*")
