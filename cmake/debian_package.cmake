# What Debian asks of the .deb beyond CPack's defaults: the copyright file
# (ours and the notices of the libraries compiled in), the changelog as
# changelog.Debian.gz, a maintainer, a section with no games in it and a
# description of all four tools. lintian checks the result in CI; the
# warnings it still gives are explained in docs/DEVELOPING.md.
set(STARLOOM_MAINTAINER "Starloom developers <starloom@users.noreply.invalid>")
# A Debian revision makes it a package of an upstream release, not a
# Debian-native one, so its changelog is changelog.Debian.gz.
set(STARLOOM_DEBIAN_RELEASE 1)
set(STARLOOM_DEBIAN_VERSION ${PROJECT_VERSION}-${STARLOOM_DEBIAN_RELEASE})

# The changelog's newest entry must be this version, signed by the maintainer.
set(starloom_changelog ${CMAKE_SOURCE_DIR}/packaging/changelog)
file(STRINGS ${starloom_changelog} starloom_changelog_lines)
list(GET starloom_changelog_lines 0 starloom_changelog_head)
string(FIND "${starloom_changelog_head}" "starloom (${STARLOOM_DEBIAN_VERSION}) " starloom_at)
if(NOT starloom_at EQUAL 0)
  message(FATAL_ERROR "packaging/changelog begins with \"${starloom_changelog_head}\": "
    "its newest entry must be starloom (${STARLOOM_DEBIAN_VERSION})")
endif()
list(FILTER starloom_changelog_lines INCLUDE REGEX "^ -- ")
list(GET starloom_changelog_lines 0 starloom_changelog_sign)
string(FIND "${starloom_changelog_sign}" " -- ${STARLOOM_MAINTAINER}  " starloom_at)
if(NOT starloom_at EQUAL 0)
  message(FATAL_ERROR "packaging/changelog's newest entry is signed \"${starloom_changelog_sign}\", "
    "not by ${STARLOOM_MAINTAINER}")
endif()

# gzip -9n: no name or time stamp in the header, so the same bytes every build.
find_program(STARLOOM_GZIP gzip REQUIRED)
set(starloom_changelog_gz ${CMAKE_BINARY_DIR}/packaging/changelog.Debian.gz)
add_custom_command(OUTPUT ${starloom_changelog_gz}
  COMMAND ${CMAKE_COMMAND} -E copy ${starloom_changelog} ${CMAKE_BINARY_DIR}/packaging/changelog.Debian
  COMMAND ${STARLOOM_GZIP} -9nf ${CMAKE_BINARY_DIR}/packaging/changelog.Debian
  DEPENDS ${starloom_changelog}
  COMMENT "The Debian changelog, compressed"
  VERBATIM)
add_custom_target(starloom_debian_changelog ALL DEPENDS ${starloom_changelog_gz})

# The copyright file holds the libraries' notices too, so it travels in the
# .tar.gz as well; the changelog only in the .deb (its own component, which
# a plain `cmake --install` leaves out; cmake/cpack_generators.cmake adds it
# to the .deb).
install(FILES packaging/copyright DESTINATION ${STARLOOM_DOC_DIR})
install(FILES ${starloom_changelog_gz} DESTINATION ${STARLOOM_DOC_DIR} COMPONENT debian EXCLUDE_FROM_ALL)

set(CPACK_DEBIAN_PACKAGE_MAINTAINER "${STARLOOM_MAINTAINER}")
set(CPACK_DEBIAN_PACKAGE_RELEASE ${STARLOOM_DEBIAN_RELEASE})
# Tools that convert and draw pictures of 3D backgrounds; Debian's games
# section is for packages with a game in /usr/games.
set(CPACK_DEBIAN_PACKAGE_SECTION graphics)
# The synopsis; CPack puts it first in the Description field.
set(CPACK_PACKAGE_DESCRIPTION_SUMMARY
  "Homeworld backgrounds: BTG to HOD converter, inspector, renderer and builder")
# Lines within 80 columns; a line that begins with a space is shown as it is
# (CPack strips the last line, so it is a plain one).
set(CPACK_PACKAGE_DESCRIPTION [[
Starloom turns a background of the first Homeworld game (a BTG file) into a
background of the second game (a HOD file), exact to the byte, and shows
what was made. Four tools:
 * starloom, the converter, writes m01.HOD from m01.btg;
 * starloom-info reports what a BTG or HOD file holds, and which star
   textures a mod must ship;
 * starloom-render draws a BTG or HOD as a panorama, as the player sees it
   from inside, or as a cube map, into PNG pictures;
 * starloom-build builds a new background (HOD or BTG) from a panorama
   image.
Each has a manual page; the README is in /usr/share/doc/starloom.]])
