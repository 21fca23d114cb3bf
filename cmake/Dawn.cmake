# Dawn comes prebuilt (see tools/setup.sh). It has no SONAME, so it is linked by path and copied
# beside every program that uses it; the programs find it through an $ORIGIN rpath.

# The cache folder tools/setup.sh fills.
if(DEFINED ENV{NORVY_CACHE})
  set(NORVY_CACHE_DIR "$ENV{NORVY_CACHE}")
elseif(DEFINED ENV{XDG_CACHE_HOME})
  set(NORVY_CACHE_DIR "$ENV{XDG_CACHE_HOME}/norvy")
else()
  set(NORVY_CACHE_DIR "$ENV{HOME}/.cache/norvy")
endif()

# norvy_path_from_cache(VARIABLE FILE DOC): when the cache folder has FILE, which tools/setup.sh
# writes, the cache entry VARIABLE (a path, described by DOC) becomes the folder FILE names.
function(norvy_path_from_cache variable file doc)
  if(EXISTS "${NORVY_CACHE_DIR}/${file}")
    file(READ "${NORVY_CACHE_DIR}/${file}" _path)
    string(STRIP "${_path}" _path)
    set(${variable} "${_path}" CACHE PATH "${doc}" FORCE)
  endif()
endfunction()

if(NOT NORVY_DAWN_DIR)
  # The macOS build made on Linux takes the macOS library (both slices joined) that
  # `tools/setup.sh --macos` leaves there; the Windows build the Windows one (`--windows`).
  if(NORVY_MACOS_CROSS)
    set(_dawn_hint dawn-macos-dir)
  elseif(WIN32)
    set(_dawn_hint dawn-win32-dir)
  else()
    set(_dawn_hint dawn-dir)
  endif()
  norvy_path_from_cache(NORVY_DAWN_DIR ${_dawn_hint} "Folder holding libwebgpu_wrapper.so or .dylib (Dawn)")
endif()

if(WIN32)
  # mingw's linker takes the DLL itself in place of an import library.
  find_file(NORVY_DAWN_LIBRARY NAMES webgpu_wrapper.dll PATHS "${NORVY_DAWN_DIR}" NO_DEFAULT_PATH NO_CMAKE_FIND_ROOT_PATH)
else()
  find_library(NORVY_DAWN_LIBRARY NAMES webgpu_wrapper webgpu_dawn PATHS "${NORVY_DAWN_DIR}" NO_DEFAULT_PATH)
endif()
if(NOT NORVY_DAWN_LIBRARY)
  message(FATAL_ERROR "Dawn not found: run tools/setup.sh (or make build), or pass -DNORVY_DAWN_DIR=...")
endif()

add_library(dawn SHARED IMPORTED GLOBAL)
# (The macOS library names itself @rpath/libwebgpu_wrapper.dylib, which the linker records.)
set_target_properties(dawn PROPERTIES IMPORTED_LOCATION "${NORVY_DAWN_LIBRARY}" IMPORTED_NO_SONAME TRUE)
if(WIN32)
  set_target_properties(dawn PROPERTIES IMPORTED_IMPLIB "${NORVY_DAWN_LIBRARY}")
endif()

function(norvy_beside_dawn target)
  get_filename_component(_name "${NORVY_DAWN_LIBRARY}" NAME)
  if(APPLE)
    set(_here "@loader_path")
  else()
    set(_here "$ORIGIN")
  endif()
  set_target_properties(${target} PROPERTIES BUILD_RPATH "${_here}" INSTALL_RPATH "${_here}")
  add_custom_command(TARGET ${target} POST_BUILD
    COMMAND ${CMAKE_COMMAND} -E copy_if_different "${NORVY_DAWN_LIBRARY}" "$<TARGET_FILE_DIR:${target}>/${_name}")
endfunction()
