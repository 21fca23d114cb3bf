# The bundle made on Linux, checked as a Mac's loader would meet it, from its Mach-O files alone
# (macho-check/), and each check shown failing on a plug-in linked with the fault it is there for.
# Included by macos.cmake in the macOS build made on Linux.

# The checker runs here: it is built for this machine, apart from the macOS targets.
include(ExternalProject)
set(_checker "${CMAKE_CURRENT_BINARY_DIR}/macho-check/macho_check")
ExternalProject_Add(macho_check
  SOURCE_DIR "${CMAKE_CURRENT_SOURCE_DIR}/macho-check"
  BINARY_DIR "${CMAKE_CURRENT_BINARY_DIR}/macho-check"
  CMAKE_ARGS -DCMAKE_BUILD_TYPE=RelWithDebInfo
  INSTALL_COMMAND ""
  BUILD_ALWAYS ON
  BUILD_BYPRODUCTS "${_checker}")

# What the plug-in is meant to be. Its libraries' export lists: Dawn's own file, the macOS 13
# libSystem stub that Zig carries, and the link stubs for the rest.
file(READ "${NORVY_CACHE_DIR}/zig-dir" _zig_dir)
string(STRIP "${_zig_dir}" _zig_dir)
string(REGEX MATCH "^[0-9]+" _macos_major "${CMAKE_OSX_DEPLOYMENT_TARGET}")
set(_stubs "${PROJECT_SOURCE_DIR}/cmake/macos-cross/stubs")
set(_system "/System/Library/Frameworks")
set(_dawn "@rpath/libwebgpu_wrapper.dylib")
string(JOIN "," _dylibs "${_dawn}" /usr/lib/libSystem.B.dylib /usr/lib/libobjc.A.dylib /usr/lib/libc++.1.dylib
       ${_system}/ScreenSaver.framework/Versions/A/ScreenSaver ${_system}/AppKit.framework/Versions/C/AppKit
       ${_system}/QuartzCore.framework/Versions/A/QuartzCore ${_system}/Metal.framework/Versions/A/Metal
       ${_system}/Foundation.framework/Versions/C/Foundation)
string(JOIN "," _archs ${NORVY_SAVER_ARCHITECTURES})
set(_plugin_expect
  --archs "${_archs}"
  --kind bundle
  --minos "${CMAKE_OSX_DEPLOYMENT_TARGET}"
  --rpaths "${NORVY_SAVER_RPATH}"
  --dylibs "${_dylibs}"
  --library "${_dawn}=${_bundle}/Contents/Frameworks/libwebgpu_wrapper.dylib"
  --library "/usr/lib/libSystem.B.dylib=${_zig_dir}/lib/libc/darwin/libSystem.${_macos_major}.tbd"
  --library "/usr/lib/libobjc.A.dylib=${_stubs}/libobjc.tbd"
  --library "/usr/lib/libc++.1.dylib=${_stubs}/libc++.tbd"
  # Dawn gives the WebGPU functions and nothing else (it also exports the libc++ it carries).
  --only "${_dawn}=_wgpu"
  # Nothing: the host finds the view class, which the initializer registers, by its name.
  --exports none
  --initializers 1
  --no-fma
  --signed arm64)

add_test(NAME bundle.plugin COMMAND "${_checker}" "${_bundle}/Contents/MacOS/libnorvy_mac_saver" ${_plugin_expect})
# (Dawn's slices are the two that tools/setup.sh joins, whatever the plug-in's are.)
add_test(NAME bundle.dawn COMMAND "${_checker}" "${_bundle}/Contents/Frameworks/libwebgpu_wrapper.dylib"
                                  --archs "arm64,x86_64" --kind dylib --install-name "${_dawn}"
                                  --minos "${CMAKE_OSX_DEPLOYMENT_TARGET}" --signed arm64)
add_test(NAME bundle.layout COMMAND ${CMAKE_COMMAND} -DBUNDLE=${_bundle} -DMINOS=${CMAKE_OSX_DEPLOYMENT_TARGET}
                                    -P "${CMAKE_CURRENT_SOURCE_DIR}/bundle_layout.cmake")

# ---- Planted faults: the plug-in's objects linked the wrong way, one fault each ----

# The plug-in's link with one thing changed, in faults/.
function(norvy_planted_fault name check)
  cmake_parse_arguments(ARG "SHARED;WITHOUT_DAWN;WITHOUT_RPATH" "" "CORE;SOURCES;OPTIONS;FRAMEWORKS" ${ARGN})
  set(_type MODULE)
  if(ARG_SHARED)
    set(_type SHARED)
  endif()
  set(_core $<TARGET_OBJECTS:norvy_saver_core>)
  if(ARG_CORE)
    set(_core ${ARG_CORE})
  endif()
  add_library(fault_${name} ${_type} $<TARGET_OBJECTS:norvy_saver_glue> ${_core} ${ARG_SOURCES})
  set_target_properties(fault_${name} PROPERTIES LIBRARY_OUTPUT_DIRECTORY "${CMAKE_CURRENT_BINARY_DIR}/faults"
                                                 CXX_VISIBILITY_PRESET hidden)
  if(ARG_FRAMEWORKS)
    set(NORVY_SAVER_FRAMEWORKS ${ARG_FRAMEWORKS})
  endif()
  if(ARG_WITHOUT_DAWN)
    norvy_saver_link(fault_${name} WITHOUT_DAWN)
  else()
    norvy_saver_link(fault_${name})
  endif()
  if(ARG_WITHOUT_RPATH)
    set_target_properties(fault_${name} PROPERTIES INSTALL_RPATH "")
  endif()
  if(ARG_OPTIONS)
    target_link_options(fault_${name} BEFORE PRIVATE ${ARG_OPTIONS})
  endif()
  norvy_fault_test(${name} ${check} $<TARGET_FILE:fault_${name}>)
endfunction()

# The checker must find this fault in the arm64 slice (and may find more).
function(norvy_fault_test name check file)
  add_test(NAME bundle.fault.${name} COMMAND "${_checker}" "${file}" ${_plugin_expect})
  set_tests_properties(bundle.fault.${name} PROPERTIES PASS_REGULAR_EXPRESSION "macho_check: arm64 ${check}: FAILED")
endfunction()

# Linked as a library rather than a bundle.
norvy_planted_fault(dylib kind SHARED)
# Built for a newer macOS than 13.
norvy_planted_fault(newer_macos minos OPTIONS -mmacosx-version-min=14.0)
# Dawn sought only where the system looks, not in the bundle.
norvy_planted_fault(no_rpath rpaths WITHOUT_RPATH)
# ScreenSaver.framework left out: the view's superclass only there when the host happens to have it.
norvy_planted_fault(no_screensaver dylibs FRAMEWORKS AppKit QuartzCore Metal Foundation)
# Dawn not linked, its names left to be found at run time.
norvy_planted_fault(dynamic_lookup imports WITHOUT_DAWN OPTIONS -Wl,-undefined,dynamic_lookup)
# A libc++ name the stub lacks: bound to the copy inside Dawn.
norvy_planted_fault(libcxx_from_dawn imports SOURCES "${CMAKE_CURRENT_SOURCE_DIR}/macho-check/faults/array_new.cpp")
# The test entry points in what ships.
norvy_planted_fault(test_hooks exports SOURCES $<TARGET_OBJECTS:norvy_saver_test_hooks>)
# A global with a constructor: code the host runs on loading the bundle.
norvy_planted_fault(global_constructor initializers SOURCES "${CMAKE_CURRENT_SOURCE_DIR}/macho-check/faults/global_constructor.cpp")
# A scene file compiled with contraction: the wall computes differently on arm64 than on Linux.
add_library(fault_contracted_wall OBJECT "${PROJECT_SOURCE_DIR}/src/wall.cpp")
target_include_directories(fault_contracted_wall PRIVATE "${PROJECT_SOURCE_DIR}/src")
target_compile_options(fault_contracted_wall PRIVATE -ffp-contract=fast)
norvy_saver_objects(fault_contracted_wall)
norvy_planted_fault(contracted fma CORE "$<FILTER:$<TARGET_OBJECTS:norvy_saver_core>,EXCLUDE,/wall\\.cpp\\.o$>"
                                        $<TARGET_OBJECTS:fault_contracted_wall>)
# An arm64 slice without a signature.
norvy_planted_fault(unsigned signature OPTIONS -Wl,-no_adhoc_codesign)
# A signed slice changed after signing: one bit of the arm64 slice's third page.
set(_lipo ${NORVY_LLVM_BIN}/llvm-lipo)
set(_corrupt "${CMAKE_CURRENT_BINARY_DIR}/faults/corrupt_page")
add_custom_command(OUTPUT "${_corrupt}"
  COMMAND ${_lipo} $<TARGET_FILE:norvy_mac_saver> -thin arm64 -output "${_corrupt}.arm64"
  COMMAND perl -e "open(F, '+<', '${_corrupt}.arm64') or die; seek(F, 8200, 0); read(F, $b, 1); seek(F, 8200, 0); print F chr(ord($b) ^ 1)"
  COMMAND ${_lipo} $<TARGET_FILE:norvy_mac_saver> -replace arm64 "${_corrupt}.arm64" -output "${_corrupt}"
  DEPENDS norvy_mac_saver
  VERBATIM)
add_custom_target(fault_corrupt_page ALL DEPENDS "${_corrupt}")
norvy_fault_test(corrupt_page signature "${_corrupt}")
