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
  # Loaded when the GPU is first needed, not when the program starts: without the DLL, or without
  # the Visual C++ runtime it needs, --help and the settings box still work, and the program says
  # what is missing (gpu::load_library) instead of Windows' loader stopping it unseen. A delay-load
  # import library made from the DLL's own wgpu* exports, and mingw's delay-load helper.
  set(_delay_dir "${CMAKE_BINARY_DIR}/dawn-delay")
  set(_def "${_delay_dir}/webgpu_wrapper.def")
  set(_delay_lib "${_delay_dir}/libwebgpu_wrapper_delay.a")
  if(NOT EXISTS "${_delay_lib}" OR "${NORVY_DAWN_LIBRARY}" IS_NEWER_THAN "${_delay_lib}")
    find_program(NORVY_OBJDUMP NAMES ${CMAKE_OBJDUMP} x86_64-w64-mingw32-objdump REQUIRED)
    find_program(NORVY_DLLTOOL NAMES ${CMAKE_DLLTOOL} x86_64-w64-mingw32-dlltool REQUIRED)
    execute_process(COMMAND "${NORVY_OBJDUMP}" -p "${NORVY_DAWN_LIBRARY}" OUTPUT_VARIABLE _exports
                    RESULT_VARIABLE _read)
    string(REGEX MATCHALL "\t\\[ *[0-9]+\\] wgpu[A-Za-z0-9_]+" _names "${_exports}")
    list(TRANSFORM _names REPLACE "^.* " "  ")
    list(LENGTH _names _count)
    if(NOT _read EQUAL 0 OR _count LESS 100)
      message(FATAL_ERROR "Dawn's exports could not be read from ${NORVY_DAWN_LIBRARY} (${_count} found)")
    endif()
    list(JOIN _names "\n" _lines)
    file(WRITE "${_def}" "LIBRARY webgpu_wrapper.dll\nEXPORTS\n${_lines}\n")
    execute_process(COMMAND "${NORVY_DLLTOOL}" --input-def "${_def}" --dllname webgpu_wrapper.dll
                            --output-delaylib "${_delay_lib}" RESULT_VARIABLE _made)
    if(NOT _made EQUAL 0)
      message(FATAL_ERROR "the delay-load library for Dawn could not be made")
    endif()
  endif()
  set_target_properties(dawn PROPERTIES IMPORTED_IMPLIB "${_delay_lib}" INTERFACE_LINK_LIBRARIES delayimp)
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
