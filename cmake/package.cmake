# The CMake package configuration of the installed libraries
# (find_package(tamrin COMPONENTS ...); see cmake/tamrinConfig.cmake.in),
# written once every part of the build is known.
include(CMakePackageConfigHelpers)
set(TAMRIN_CONFIG_COMPONENTS core)
if(TARGET tamrin_render)
  list(APPEND TAMRIN_CONFIG_COMPONENTS render)
endif()
if(TARGET tamrin_tk)
  list(APPEND TAMRIN_CONFIG_COMPONENTS tk)
endif()
if(TARGET tamrin_python)
  # The module's folder is known only when it is installed (the interpreter
  # names it for the prefix): the install writes tamrinPython.cmake.
  list(APPEND TAMRIN_CONFIG_COMPONENTS python)
endif()
configure_package_config_file(${PROJECT_SOURCE_DIR}/cmake/tamrinConfig.cmake.in
  ${PROJECT_BINARY_DIR}/lib/tamrinConfig.cmake
  INSTALL_DESTINATION ${CMAKE_INSTALL_LIBDIR}/cmake/tamrin)
write_basic_package_version_file(${PROJECT_BINARY_DIR}/lib/tamrinConfigVersion.cmake
  VERSION ${PROJECT_VERSION} COMPATIBILITY SameMajorVersion)
install(FILES ${PROJECT_BINARY_DIR}/lib/tamrinConfig.cmake
              ${PROJECT_BINARY_DIR}/lib/tamrinConfigVersion.cmake
        DESTINATION ${CMAKE_INSTALL_LIBDIR}/cmake/tamrin)
