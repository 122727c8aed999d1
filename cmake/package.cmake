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
set(TAMRIN_CONFIG_PYTHON_DIR "")
if(TARGET tamrin_python)
  list(APPEND TAMRIN_CONFIG_COMPONENTS python)
  set(TAMRIN_CONFIG_PYTHON_DIR ${TAMRIN_PYTHON_INSTALL_DIR})
else()
  set(TAMRIN_CONFIG_PYTHON_DIR "lib")  # unused: no python component
endif()
configure_package_config_file(${PROJECT_SOURCE_DIR}/cmake/tamrinConfig.cmake.in
  ${PROJECT_BINARY_DIR}/lib/tamrinConfig.cmake
  INSTALL_DESTINATION ${CMAKE_INSTALL_LIBDIR}/cmake/tamrin
  PATH_VARS TAMRIN_CONFIG_PYTHON_DIR)
write_basic_package_version_file(${PROJECT_BINARY_DIR}/lib/tamrinConfigVersion.cmake
  VERSION ${PROJECT_VERSION} COMPATIBILITY SameMajorVersion)
install(FILES ${PROJECT_BINARY_DIR}/lib/tamrinConfig.cmake
              ${PROJECT_BINARY_DIR}/lib/tamrinConfigVersion.cmake
        DESTINATION ${CMAKE_INSTALL_LIBDIR}/cmake/tamrin)
