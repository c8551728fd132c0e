# Read by CPack once for each generator: the .deb alone also gets the Debian
# component (its changelog), installed from the same build folder.
if(CPACK_GENERATOR STREQUAL "DEB")
  list(GET CPACK_INSTALL_CMAKE_PROJECTS 0 starloom_build_dir)
  list(APPEND CPACK_INSTALL_CMAKE_PROJECTS "${starloom_build_dir}" Starloom debian /)
endif()
