# The two header-only libraries of the companion tools, as targets for the
# host build and the cross builds alike:
#   starloom_json  nlohmann-json (Debian's nlohmann-json3-dev)
#   starloom_stb   stb_image_write and stb_image (Debian's libstb-dev)
# Neither holds code for a particular system, so the cross builds take the
# host's headers; the nlohmann folder is copied into the build folder so that
# only it, and not the rest of the host's /usr/include, is on their path.
set(STARLOOM_HOST_INCLUDE /usr/include CACHE PATH "Where the host's header-only libraries are")

find_path(STARLOOM_JSON_INCLUDE nlohmann/json.hpp PATHS ${STARLOOM_HOST_INCLUDE}
  NO_DEFAULT_PATH NO_CMAKE_FIND_ROOT_PATH)
find_path(STARLOOM_STB_INCLUDE stb_image_write.h PATHS ${STARLOOM_HOST_INCLUDE}/stb
  NO_DEFAULT_PATH NO_CMAKE_FIND_ROOT_PATH)
if(NOT STARLOOM_JSON_INCLUDE OR NOT STARLOOM_STB_INCLUDE)
  message(FATAL_ERROR "nlohmann/json.hpp or stb/stb_image_write.h is missing under "
    "${STARLOOM_HOST_INCLUDE}: run scripts/deps.sh (Debian: nlohmann-json3-dev libstb-dev)")
endif()

set(starloom_json_copy ${CMAKE_BINARY_DIR}/header-libraries)
file(COPY ${STARLOOM_JSON_INCLUDE}/nlohmann DESTINATION ${starloom_json_copy})
add_library(starloom_json INTERFACE)
target_include_directories(starloom_json SYSTEM INTERFACE ${starloom_json_copy})

add_library(starloom_stb INTERFACE)
target_include_directories(starloom_stb SYSTEM INTERFACE ${STARLOOM_STB_INCLUDE})
