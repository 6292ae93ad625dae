include(GNUInstallDirs)
include(CMakePackageConfigHelpers)
install(TARGETS ortolm EXPORT ortolmTargets
  LIBRARY DESTINATION ${CMAKE_INSTALL_LIBDIR}
  INCLUDES DESTINATION ${CMAKE_INSTALL_INCLUDEDIR})
install(DIRECTORY include/ortolm DESTINATION ${CMAKE_INSTALL_INCLUDEDIR})
install(EXPORT ortolmTargets NAMESPACE ortolm:: DESTINATION ${CMAKE_INSTALL_LIBDIR}/cmake/ortolm)
configure_package_config_file(cmake/ortolmConfig.cmake.in
  ${CMAKE_CURRENT_BINARY_DIR}/ortolmConfig.cmake
  INSTALL_DESTINATION ${CMAKE_INSTALL_LIBDIR}/cmake/ortolm)
write_basic_package_version_file(${CMAKE_CURRENT_BINARY_DIR}/ortolmConfigVersion.cmake
  COMPATIBILITY SameMajorVersion)
install(FILES ${CMAKE_CURRENT_BINARY_DIR}/ortolmConfig.cmake ${CMAKE_CURRENT_BINARY_DIR}/ortolmConfigVersion.cmake
  DESTINATION ${CMAKE_INSTALL_LIBDIR}/cmake/ortolm)
configure_file(cmake/ortolm.pc.in ${CMAKE_CURRENT_BINARY_DIR}/ortolm.pc @ONLY)
install(FILES ${CMAKE_CURRENT_BINARY_DIR}/ortolm.pc DESTINATION ${CMAKE_INSTALL_LIBDIR}/pkgconfig)
if(TARGET ortolm-emulator)
  install(TARGETS ortolm-emulator RUNTIME DESTINATION ${CMAKE_INSTALL_BINDIR})
endif()
