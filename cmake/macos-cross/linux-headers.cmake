# The program's GLFW and libpng headers, for compiling it for macOS on Linux: the Debian packages'
# own headers (the libraries' interfaces are the same on every system), copied into a folder of
# their own, since adding /usr/include itself would bring glibc's headers in. Nothing is linked.
set(_headers "${CMAKE_BINARY_DIR}/linux-headers")
find_path(NORVY_GLFW_INCLUDE GLFW/glfw3.h PATHS /usr/include NO_DEFAULT_PATH NO_CMAKE_FIND_ROOT_PATH)
find_path(NORVY_PNG_INCLUDE png.h PATHS /usr/include/libpng16 /usr/include NO_DEFAULT_PATH NO_CMAKE_FIND_ROOT_PATH)
if(NOT NORVY_GLFW_INCLUDE OR NOT NORVY_PNG_INCLUDE)
  message(FATAL_ERROR "GLFW's or libpng's headers are missing: run tools/setup.sh (libglfw3-dev, libpng-dev)")
endif()
configure_file("${NORVY_GLFW_INCLUDE}/GLFW/glfw3.h" "${_headers}/GLFW/glfw3.h" COPYONLY)
foreach(_h png.h pngconf.h pnglibconf.h)
  configure_file("${NORVY_PNG_INCLUDE}/${_h}" "${_headers}/${_h}" COPYONLY)
endforeach()

add_library(PNG::PNG INTERFACE IMPORTED)
target_include_directories(PNG::PNG INTERFACE "${_headers}")
add_library(glfw INTERFACE IMPORTED)
target_include_directories(glfw INTERFACE "${_headers}")
