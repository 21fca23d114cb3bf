# What a Wayland client of the project builds on: libwayland-client and xkbcommon, the protocol
# compiler, and the folders of protocol files (wayland-protocols' own, and the wlroots ones that
# tools/setup.sh takes from Debian's wlroots source, since no Debian 12 package ships them).
# Needs norvy_path_from_cache (cmake/Dawn.cmake). Included by whichever list needs it first.
include_guard(GLOBAL)

find_package(PkgConfig REQUIRED)
# GLOBAL: the targets are used from other folders than the one that includes this first.
pkg_check_modules(WAYLAND_CLIENT IMPORTED_TARGET GLOBAL wayland-client)
pkg_check_modules(XKBCOMMON IMPORTED_TARGET GLOBAL xkbcommon)
pkg_check_modules(WAYLAND_PROTOCOLS wayland-protocols)
if(NOT WAYLAND_CLIENT_FOUND OR NOT XKBCOMMON_FOUND OR NOT WAYLAND_PROTOCOLS_FOUND)
  message(FATAL_ERROR "libwayland-client, xkbcommon or wayland-protocols not found: run tools/setup.sh "
                      "(Debian: libwayland-dev libxkbcommon-dev wayland-protocols)")
endif()

if(NOT NORVY_WAYLAND_SCANNER)
  pkg_get_variable(_scanner wayland-scanner wayland_scanner)
  if(_scanner AND EXISTS "${_scanner}")
    set(NORVY_WAYLAND_SCANNER "${_scanner}" CACHE FILEPATH "wayland-scanner, the protocol compiler")
  endif()
endif()
find_program(NORVY_WAYLAND_SCANNER wayland-scanner)
if(NOT NORVY_WAYLAND_SCANNER)
  message(FATAL_ERROR "wayland-scanner not found: run tools/setup.sh (Debian: libwayland-bin)")
endif()

pkg_get_variable(_pkgdatadir wayland-protocols pkgdatadir)
# Debian's .pc file prefixes an empty sysroot, giving "//usr/...".
cmake_path(SET _pkgdatadir NORMALIZE "${_pkgdatadir}")
set(NORVY_WAYLAND_PROTOCOLS_DIR "${_pkgdatadir}" CACHE PATH "wayland-protocols' folder of XML files")

if(NOT NORVY_WLR_PROTOCOLS_DIR)
  norvy_path_from_cache(NORVY_WLR_PROTOCOLS_DIR wlr-protocols-dir
    "Folder holding wlr-layer-shell-unstable-v1.xml and the wlroots virtual input protocols")
endif()
if(NOT EXISTS "${NORVY_WLR_PROTOCOLS_DIR}/wlr-layer-shell-unstable-v1.xml")
  message(FATAL_ERROR "The wlroots protocol files are not there: run tools/setup.sh, "
                      "or pass -DNORVY_WLR_PROTOCOLS_DIR=...")
endif()

# norvy_wayland_protocol(TARGET XML_PATH BASENAME): the protocol's client code, made at build time
# into ${CMAKE_BINARY_DIR}/wayland/BASENAME-client-protocol.h and BASENAME-protocol.c, compiled
# into TARGET, with that folder on TARGET's include path. Each protocol is made and compiled once,
# as a set of objects of its own, however many targets in whatever folders use it (two folders'
# rules for one file would clash).
function(norvy_wayland_protocol target xml basename)
  set(_objects norvy_wayland_${basename})
  if(NOT TARGET ${_objects})
    set(_dir "${CMAKE_BINARY_DIR}/wayland")
    set(_header "${_dir}/${basename}-client-protocol.h")
    set(_code "${_dir}/${basename}-protocol.c")
    file(MAKE_DIRECTORY "${_dir}")
    add_custom_command(OUTPUT "${_header}"
      COMMAND "${NORVY_WAYLAND_SCANNER}" client-header "${xml}" "${_header}"
      DEPENDS "${xml}" VERBATIM)
    add_custom_command(OUTPUT "${_code}"
      COMMAND "${NORVY_WAYLAND_SCANNER}" private-code "${xml}" "${_code}"
      DEPENDS "${xml}" VERBATIM)
    add_library(${_objects} OBJECT "${_code}" "${_header}")
    target_include_directories(${_objects} PUBLIC "${_dir}")
    target_link_libraries(${_objects} PUBLIC PkgConfig::WAYLAND_CLIENT)
    # The header is made before any source of a target that includes it is compiled.
    add_custom_target(${_objects}_header DEPENDS "${_header}")
    add_dependencies(${_objects} ${_objects}_header)
  endif()
  target_link_libraries(${target} PRIVATE ${_objects})
  add_dependencies(${target} ${_objects}_header)
endfunction()
