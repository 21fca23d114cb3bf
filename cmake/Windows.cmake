# The Windows build, cross-built with mingw-w64 (cmake/mingw-w64.cmake). Its programs carry their
# C++ runtime, threads library, libpng and zlib inside, so that beside Dawn's DLL they need only
# what every Windows has (and the VC++ runtime Dawn itself needs).

# Debian has no libpng for mingw: it is compiled here from Debian's own source of the same release
# the Linux build links (`tools/setup.sh --windows` fetches it), with the library's default settings.
set(NORVY_LIBPNG_SOURCE "" CACHE PATH "Folder holding libpng's source (png.h, png.c, ...)")
if(NOT NORVY_LIBPNG_SOURCE)
  norvy_path_from_cache(NORVY_LIBPNG_SOURCE libpng-source-dir "Folder holding libpng's source (png.h, png.c, ...)")
endif()
if(NOT EXISTS "${NORVY_LIBPNG_SOURCE}/png.h")
  message(FATAL_ERROR "libpng's source not found: run tools/setup.sh --windows (or make windows), "
                      "or pass -DNORVY_LIBPNG_SOURCE=...")
endif()

# Static zlib: mingw's import library would make the programs need zlib1.dll.
find_library(NORVY_ZLIB_STATIC NAMES libz.a REQUIRED)
find_path(NORVY_ZLIB_INCLUDE zlib.h REQUIRED)

set(_png_modules png pngerror pngget pngmem pngpread pngread pngrio pngrtran pngrutil pngset pngtrans pngwio
                 pngwrite pngwtran pngwutil)
list(TRANSFORM _png_modules PREPEND "${NORVY_LIBPNG_SOURCE}/")
list(TRANSFORM _png_modules APPEND ".c")
# The library's default configuration, as its own build would generate it.
configure_file("${NORVY_LIBPNG_SOURCE}/scripts/pnglibconf.h.prebuilt" "${CMAKE_BINARY_DIR}/libpng/pnglibconf.h"
               COPYONLY)
add_library(norvy_png STATIC ${_png_modules})
target_include_directories(norvy_png PUBLIC "${NORVY_LIBPNG_SOURCE}" "${CMAKE_BINARY_DIR}/libpng"
                                            "${NORVY_ZLIB_INCLUDE}")
target_link_libraries(norvy_png PUBLIC "${NORVY_ZLIB_STATIC}")
add_library(PNG::PNG ALIAS norvy_png)

# No libstdc++, libgcc or winpthread DLLs to ship: the runtime goes into each program.
add_link_options(-static)

# The Linux build's optimisation (-O2), without its debug information: a third less time to
# compile (the program that ships is stripped anyway). The code made is the same.
set(CMAKE_C_FLAGS_RELWITHDEBINFO "-O2 -DNDEBUG")
set(CMAKE_CXX_FLAGS_RELWITHDEBINFO "-O2 -DNDEBUG")

# The program as Windows wants a screen saver: a GUI program named Norvy.scr, Dawn's DLL beside it,
# carrying its name, version and manifest as resources.
enable_language(RC)
function(norvy_windows_program target)
  set_target_properties(${target} PROPERTIES OUTPUT_NAME Norvy SUFFIX .scr WIN32_EXECUTABLE ON)
  set(_patch 0)
  if(PROJECT_VERSION_PATCH)
    set(_patch ${PROJECT_VERSION_PATCH})
  endif()
  set(NORVY_VERSION_COMMAS "${PROJECT_VERSION_MAJOR},${PROJECT_VERSION_MINOR},${_patch},0")
  set(NORVY_VERSION_QUAD "${PROJECT_VERSION_MAJOR}.${PROJECT_VERSION_MINOR}.${_patch}.0")
  set(NORVY_MANIFEST "${CMAKE_BINARY_DIR}/windows/Norvy.manifest")
  configure_file("${PROJECT_SOURCE_DIR}/windows/Norvy.manifest" "${NORVY_MANIFEST}" @ONLY)
  configure_file("${PROJECT_SOURCE_DIR}/windows/Norvy.rc.in" "${CMAKE_BINARY_DIR}/windows/Norvy.rc" @ONLY)
  target_sources(${target} PRIVATE "${CMAKE_BINARY_DIR}/windows/Norvy.rc")
  # windres doesn't see the manifest as a dependency of its own.
  set_source_files_properties("${CMAKE_BINARY_DIR}/windows/Norvy.rc" PROPERTIES OBJECT_DEPENDS "${NORVY_MANIFEST}")
endfunction()

# Runs a Windows program under Wine, in a Wine prefix of this build folder's own (made once, by the
# test fixture windows.wine_prefix) and on a virtual X server of its own.
set(NORVY_WINE bash "${PROJECT_SOURCE_DIR}/tests/windows/wine.sh" "${CMAKE_BINARY_DIR}/wine")

# What Windows users get: the program (without its debug information), Dawn's DLL, a read-me and
# the DLL's licence, in one zip. The texts have Windows' line ends.
function(norvy_windows_zip program)
  find_program(NORVY_ZIP zip REQUIRED)
  set(_dir "${CMAKE_BINARY_DIR}/zip")
  set(_zip "${CMAKE_BINARY_DIR}/Norvy-windows-x64.zip")
  get_filename_component(_dawn_dir "${NORVY_DAWN_LIBRARY}" DIRECTORY)
  configure_file("${PROJECT_SOURCE_DIR}/windows/README.txt" "${_dir}/README.txt" @ONLY NEWLINE_STYLE CRLF)
  configure_file("${_dawn_dir}/LICENSE" "${_dir}/webgpu_wrapper LICENSE.txt" @ONLY NEWLINE_STYLE CRLF)
  add_custom_command(OUTPUT "${_zip}"
    COMMAND ${CMAKE_STRIP} -o "${_dir}/Norvy.scr" "$<TARGET_FILE:${program}>"
    COMMAND ${CMAKE_COMMAND} -E copy "${NORVY_DAWN_LIBRARY}" "${_dir}/webgpu_wrapper.dll"
    COMMAND ${CMAKE_COMMAND} -E rm -f "${_zip}"
    COMMAND ${NORVY_ZIP} -X -j -q "${_zip}" "${_dir}/Norvy.scr" "${_dir}/webgpu_wrapper.dll" "${_dir}/README.txt"
            "${_dir}/webgpu_wrapper LICENSE.txt"
    DEPENDS ${program} "${_dir}/README.txt" "${NORVY_DAWN_LIBRARY}"
    COMMENT "Packing ${_zip}"
    VERBATIM)
  add_custom_target(windows_zip ALL DEPENDS "${_zip}")
endfunction()
