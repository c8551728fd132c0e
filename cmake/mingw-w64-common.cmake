# Shared part of the MinGW-w64 toolchain files; STARLOOM_MINGW_TRIPLET names the target.
set(CMAKE_SYSTEM_NAME Windows)

# The POSIX-thread variants: GoogleTest needs std::mutex, which the win32
# variant's libstdc++ lacks. One compiler for the program and its tests.
set(CMAKE_C_COMPILER ${STARLOOM_MINGW_TRIPLET}-gcc-posix)
set(CMAKE_CXX_COMPILER ${STARLOOM_MINGW_TRIPLET}-g++-posix)
set(CMAKE_RC_COMPILER ${STARLOOM_MINGW_TRIPLET}-windres)

set(CMAKE_FIND_ROOT_PATH /usr/${STARLOOM_MINGW_TRIPLET})
set(CMAKE_FIND_ROOT_PATH_MODE_PROGRAM NEVER)
set(CMAKE_FIND_ROOT_PATH_MODE_LIBRARY ONLY)
set(CMAKE_FIND_ROOT_PATH_MODE_INCLUDE ONLY)
set(CMAKE_FIND_ROOT_PATH_MODE_PACKAGE ONLY)

# Static runtime (libgcc, libstdc++, winpthread): the executables need no DLL
# beyond those that come with Windows.
set(CMAKE_EXE_LINKER_FLAGS_INIT "-static")
