# Manual pages: those of the companion tools are made by
# Debian's help2man from the tools' own --help and --version, so they never
# drift from them; the converter's traditional /? text is no help2man input,
# so its page is written by hand (man/starloom.1). Installed compressed with
# gzip -9n (no name or time stamp, the same bytes every build), as man reads
# them and Debian asks.
set(STARLOOM_MAN_DIR share/man/man1)
find_program(STARLOOM_GZIP gzip REQUIRED)
set(starloom_man ${CMAKE_BINARY_DIR}/man)
set(starloom_pages ${starloom_man}/starloom.1.gz)
add_custom_command(OUTPUT ${starloom_man}/starloom.1.gz
  COMMAND ${CMAKE_COMMAND} -E make_directory ${starloom_man}
  COMMAND ${CMAKE_COMMAND} -E copy ${CMAKE_SOURCE_DIR}/man/starloom.1 ${starloom_man}/starloom.1
  COMMAND ${STARLOOM_GZIP} -9nf ${starloom_man}/starloom.1
  DEPENDS ${CMAKE_SOURCE_DIR}/man/starloom.1
  COMMENT "Manual page of starloom, compressed"
  VERBATIM)
find_program(STARLOOM_HELP2MAN help2man)
if(NOT STARLOOM_HELP2MAN)
  message(STATUS "help2man not found: the manual pages of the companion tools are not made")
else()
  foreach(pair "starloom-info|reports what a BTG or HOD background file holds"
               "starloom-render|draws a BTG or HOD background as a panorama, a view or a cube map"
               "starloom-build|builds a background from a panorama image")
    string(REPLACE "|" ";" parts "${pair}")
    list(GET parts 0 tool)
    list(GET parts 1 summary)
    set(page ${starloom_man}/${tool}.1)
    add_custom_command(OUTPUT ${page}.gz
      COMMAND ${CMAKE_COMMAND} -E make_directory ${starloom_man}
      COMMAND ${CMAKE_COMMAND} -E env LC_ALL=C
        ${STARLOOM_HELP2MAN} --no-info --section=1 --name=${summary} --output=${page} $<TARGET_FILE:${tool}>
      COMMAND ${STARLOOM_GZIP} -9nf ${page}
      DEPENDS ${tool}
      COMMENT "Manual page of ${tool}, from its --help"
      VERBATIM)
    list(APPEND starloom_pages ${page}.gz)
  endforeach()
endif()
add_custom_target(starloom_manual_pages ALL DEPENDS ${starloom_pages})
install(FILES ${starloom_pages} DESTINATION ${STARLOOM_MAN_DIR})
