# Read by CPack once for each generator: the .deb alone also gets the Debian
# component (its changelog), installed from the same build folder, and the
# page in the place Debian gives a package's own files; the archives get it
# in web/.
list(GET CPACK_INSTALL_CMAKE_PROJECTS 0 starloom_build_dir)
if(CPACK_GENERATOR STREQUAL "DEB")
  list(APPEND CPACK_INSTALL_CMAKE_PROJECTS "${starloom_build_dir}" Starloom debian /)
  if(CPACK_STARLOOM_FILE_PAGE)
    list(APPEND CPACK_INSTALL_CMAKE_PROJECTS "${starloom_build_dir}" Starloom page-debian /)
  endif()
elseif(CPACK_STARLOOM_FILE_PAGE)
  list(APPEND CPACK_INSTALL_CMAKE_PROJECTS "${starloom_build_dir}" Starloom page /)
endif()
