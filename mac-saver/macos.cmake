# Norvy.saver, the bundle the macOS screen-saver host loads:
#   Contents/Info.plist                           principal class NorvyScreenSaverView
#   Contents/MacOS/libnorvy_mac_saver             the library (a Mach-O bundle, arm64 and x86_64)
#   Contents/Frameworks/libwebgpu_wrapper.dylib   Dawn, both slices, found through the rpath
#   Contents/Resources/thumbnail.png, @2x         drawn by the program's own snapshot mode
# Everything it runs is in lib.cpp and views.cpp. On a Mac the bundle is then signed ad hoc; made on
# Linux (`make macos`), the library's slices carry the linker's ad hoc signatures instead, and the
# bundle's checks run here (bundle_checks.cmake).
set(NORVY_SAVER_IDENTIFIER "org.norvy.saver" CACHE STRING "Bundle identifier of Norvy.saver")
set(_bundle "${CMAKE_BINARY_DIR}/Norvy.saver")
set(NORVY_SAVER_RPATH "@loader_path/../Frameworks")
set(NORVY_SAVER_FRAMEWORKS ScreenSaver AppKit QuartzCore Metal Foundation)

# The link of a plug-in of these objects: a Mach-O bundle that finds Dawn through the rpath alone
# and binds every name to a named library. libc++ goes ahead of Dawn on the line: Dawn also exports
# the operator new and delete of the libc++ built into it, weak like libc++'s own, and Apple's
# linker takes a name from the first library on the line that has it.
function(norvy_saver_link target)
  cmake_parse_arguments(ARG "WITHOUT_DAWN" "" "" ${ARGN})
  set_target_properties(${target} PROPERTIES PREFIX "lib" SUFFIX "" OSX_ARCHITECTURES "${NORVY_SAVER_ARCHITECTURES}"
                                             BUILD_WITH_INSTALL_RPATH ON INSTALL_RPATH "${NORVY_SAVER_RPATH}")
  target_link_options(${target} PRIVATE -lc++)
  if(NOT ARG_WITHOUT_DAWN)
    target_link_libraries(${target} PRIVATE dawn)
  endif()
  target_link_libraries(${target} PRIVATE objc)
  foreach(_framework ${NORVY_SAVER_FRAMEWORKS})
    target_link_libraries(${target} PRIVATE "-framework ${_framework}")
  endforeach()
endfunction()

# Linked beside the bundle, not into it: the bundle changes only where it is signed, below.
add_library(norvy_mac_saver MODULE $<TARGET_OBJECTS:norvy_saver_glue> $<TARGET_OBJECTS:norvy_saver_core>)
set_target_properties(norvy_mac_saver PROPERTIES LIBRARY_OUTPUT_DIRECTORY "${CMAKE_CURRENT_BINARY_DIR}")
norvy_saver_link(norvy_mac_saver)

configure_file(Info.plist.in "${CMAKE_CURRENT_BINARY_DIR}/Info.plist" @ONLY)

# The thumbnails: the program draws them. On Linux the macOS program is only compiled, so the
# Linux build's program draws them (`make macos` names it).
if(NORVY_MACOS_CROSS)
  set(NORVY_THUMBNAIL_PROGRAM "" CACHE FILEPATH "The Linux build's norvy-saver, which draws the thumbnails")
  if(NOT EXISTS "${NORVY_THUMBNAIL_PROGRAM}")
    message(FATAL_ERROR "NORVY_THUMBNAIL_PROGRAM must name a Linux build's norvy-saver (make macos does)")
  endif()
  set(_draw "${NORVY_THUMBNAIL_PROGRAM}")
  set(_draw_depends "${NORVY_THUMBNAIL_PROGRAM}")
else()
  set(_draw $<TARGET_FILE:norvy-saver>)
  set(_draw_depends norvy-saver)
endif()
set(_thumbs "${CMAKE_CURRENT_BINARY_DIR}/thumbnail.png" "${CMAKE_CURRENT_BINARY_DIR}/thumbnail@2x.png")
add_custom_command(OUTPUT ${_thumbs}
  COMMAND ${_draw} --snapshot "${CMAKE_CURRENT_BINARY_DIR}/thumbnail.png" --size 90x58 --scale 1
          --scene moon --hold --seconds 45 --seed 7
  COMMAND ${_draw} --snapshot "${CMAKE_CURRENT_BINARY_DIR}/thumbnail@2x.png" --size 180x116 --scale 2
          --scene moon --hold --seconds 45 --seed 7
  DEPENDS ${_draw_depends}
  COMMENT "Drawing the saver's thumbnail")

# The bundle is made anew from its parts whenever one of them changes, and signed in the same step,
# so that no build leaves a bundle whose seal doesn't match it.
get_filename_component(_dawn_name "${NORVY_DAWN_LIBRARY}" NAME)
set(_sign "")
if(NOT NORVY_MACOS_CROSS)
  # Ad hoc: the nested library first, then the bundle around it.
  set(_sign COMMAND codesign --force --sign - "${_bundle}/Contents/Frameworks/${_dawn_name}"
            COMMAND codesign --force --sign - "${_bundle}")
endif()
set(_stamp "${CMAKE_CURRENT_BINARY_DIR}/Norvy.saver.stamp")
add_custom_command(OUTPUT "${_stamp}"
  COMMAND ${CMAKE_COMMAND} -E rm -rf "${_bundle}"
  COMMAND ${CMAKE_COMMAND} -E make_directory "${_bundle}/Contents/MacOS" "${_bundle}/Contents/Frameworks"
          "${_bundle}/Contents/Resources"
  COMMAND ${CMAKE_COMMAND} -E copy "${CMAKE_CURRENT_BINARY_DIR}/Info.plist" "${_bundle}/Contents/"
  COMMAND ${CMAKE_COMMAND} -E copy $<TARGET_FILE:norvy_mac_saver> "${_bundle}/Contents/MacOS/"
  COMMAND ${CMAKE_COMMAND} -E copy "${NORVY_DAWN_LIBRARY}" "${_bundle}/Contents/Frameworks/${_dawn_name}"
  COMMAND ${CMAKE_COMMAND} -E copy ${_thumbs} "${_bundle}/Contents/Resources/"
  ${_sign}
  COMMAND ${CMAKE_COMMAND} -E touch "${_stamp}"
  DEPENDS norvy_mac_saver "${CMAKE_CURRENT_BINARY_DIR}/Info.plist" "${NORVY_DAWN_LIBRARY}" ${_thumbs}
  COMMENT "Assembling and signing Norvy.saver"
  VERBATIM)
add_custom_target(norvy_saver_bundle ALL DEPENDS "${_stamp}")

# Two programs for a Mac: a host of its own that loads the bundle as the system's host does and
# draws a few frames (tests/bundle_host.cpp), and a check of the Linux build's link stubs against
# the Mac's own libraries (tests/link_stubs_check.cpp). Built everywhere; they run on a Mac.
add_executable(norvy_saver_host tests/bundle_host.cpp)
target_include_directories(norvy_saver_host PRIVATE "${PROJECT_SOURCE_DIR}/src")
target_link_libraries(norvy_saver_host PRIVATE objc "-framework Foundation" "-framework AppKit" "-framework Metal")
add_executable(macos_link_stubs_check tests/link_stubs_check.cpp)
foreach(_program norvy_saver_host macos_link_stubs_check)
  set_target_properties(${_program} PROPERTIES OSX_ARCHITECTURES "${NORVY_SAVER_ARCHITECTURES}")
  norvy_warnings(${_program})
endforeach()

if(NORVY_MACOS_CROSS)
  include(bundle_checks.cmake)
elseif(NORVY_TESTS)
  # The bundle as macOS sees it: its seal, then a view of it drawing in a window.
  add_test(NAME saver_bundle_seal COMMAND codesign --verify --deep --strict --verbose=2 "${_bundle}")
  add_test(NAME saver_bundle_draws COMMAND norvy_saver_host "${_bundle}")
  set_tests_properties(saver_bundle_draws PROPERTIES SKIP_RETURN_CODE 77 TIMEOUT 120)
  add_test(NAME macos_link_stubs COMMAND macos_link_stubs_check "${PROJECT_SOURCE_DIR}/cmake/macos-cross/stubs")
endif()
