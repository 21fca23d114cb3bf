# Norvy.saver, the bundle the macOS screen-saver host loads:
#   Contents/Info.plist                           principal class NorvyScreenSaverView
#   Contents/MacOS/libnorvy_mac_saver             the library (a Mach-O bundle)
#   Contents/Frameworks/libwebgpu_wrapper.dylib   Dawn, found through @loader_path
#   Contents/Resources/thumbnail.png, @2x         drawn by the program's own snapshot mode
# signed ad hoc. Built on a Mac only; everything it runs is in lib.cpp and views.cpp.
set(NORVY_SAVER_IDENTIFIER "org.norvy.saver" CACHE STRING "Bundle identifier of Norvy.saver")
set(_bundle "${CMAKE_BINARY_DIR}/Norvy.saver")

add_library(norvy_mac_saver MODULE src/lib.cpp)
set_target_properties(norvy_mac_saver PROPERTIES
  PREFIX "lib" SUFFIX "" LIBRARY_OUTPUT_DIRECTORY "${_bundle}/Contents/MacOS"
  CXX_VISIBILITY_PRESET hidden VISIBILITY_INLINES_HIDDEN ON
  BUILD_RPATH "@loader_path/../Frameworks" INSTALL_RPATH "@loader_path/../Frameworks")
target_link_libraries(norvy_mac_saver PRIVATE norvy_saver_core objc
  "-framework ScreenSaver" "-framework AppKit" "-framework QuartzCore" "-framework Metal" "-framework Foundation")
norvy_warnings(norvy_mac_saver)

configure_file(Info.plist.in "${_bundle}/Contents/Info.plist" @ONLY)

set(_thumbs "${CMAKE_CURRENT_BINARY_DIR}/thumbnail.png" "${CMAKE_CURRENT_BINARY_DIR}/thumbnail@2x.png")
add_custom_command(OUTPUT ${_thumbs}
  COMMAND $<TARGET_FILE:norvy-saver> --snapshot "${CMAKE_CURRENT_BINARY_DIR}/thumbnail.png" --size 90x58 --scale 1
          --scene moon --hold --seconds 45 --seed 7
  COMMAND $<TARGET_FILE:norvy-saver> --snapshot "${CMAKE_CURRENT_BINARY_DIR}/thumbnail@2x.png" --size 180x116 --scale 2
          --scene moon --hold --seconds 45 --seed 7
  DEPENDS norvy-saver
  COMMENT "Drawing the saver's thumbnail")

get_filename_component(_dawn_name "${NORVY_DAWN_LIBRARY}" NAME)
add_custom_target(norvy_saver_bundle ALL
  COMMAND ${CMAKE_COMMAND} -E make_directory "${_bundle}/Contents/Frameworks" "${_bundle}/Contents/Resources"
  COMMAND ${CMAKE_COMMAND} -E copy_if_different "${NORVY_DAWN_LIBRARY}" "${_bundle}/Contents/Frameworks/${_dawn_name}"
  COMMAND ${CMAKE_COMMAND} -E copy_if_different ${_thumbs} "${_bundle}/Contents/Resources/"
  # Ad hoc: the nested library first, then the bundle around it.
  COMMAND codesign --force --sign - "${_bundle}/Contents/Frameworks/${_dawn_name}"
  COMMAND codesign --force --sign - "${_bundle}"
  DEPENDS norvy_mac_saver ${_thumbs}
  COMMENT "Assembling and signing Norvy.saver"
  VERBATIM)
