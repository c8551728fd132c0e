# Runs the Windows test executables under Wine when cross-compiling, so that
# ctest and gtest_discover_tests work on them as they are. Each build folder
# gets its own fresh Wine prefix; -all keeps Wine's diagnostics out of the
# test output, and no Mono or Gecko installer is offered.
if(CMAKE_CROSSCOMPILING AND WIN32 AND NOT CMAKE_CROSSCOMPILING_EMULATOR)
  find_program(STARLOOM_WINE NAMES wine)
  if(STARLOOM_WINE)
    set(CMAKE_CROSSCOMPILING_EMULATOR
      ${CMAKE_COMMAND} -E env
      WINEPREFIX=${CMAKE_BINARY_DIR}/wineprefix
      WINEDEBUG=-all
      "WINEDLLOVERRIDES=mscoree,mshtml="
      ${STARLOOM_WINE})
  endif()
endif()
