# The files of Norvy.saver and what its Info.plist tells the host (cmake -DBUNDLE=... -DMINOS=... -P).
set(_files Contents/Info.plist Contents/MacOS/libnorvy_mac_saver Contents/Frameworks/libwebgpu_wrapper.dylib
           Contents/Resources/thumbnail.png Contents/Resources/thumbnail@2x.png)
foreach(_f ${_files})
  if(NOT EXISTS "${BUNDLE}/${_f}")
    message(FATAL_ERROR "Norvy.saver has no ${_f}")
  endif()
endforeach()

file(READ "${BUNDLE}/Contents/Info.plist" _plist)
foreach(_entry "CFBundleExecutable;libnorvy_mac_saver" "NSPrincipalClass;NorvyScreenSaverView"
               "CFBundlePackageType;BNDL" "LSMinimumSystemVersion;${MINOS}")
  list(GET _entry 0 _key)
  list(GET _entry 1 _value)
  if(NOT _plist MATCHES "<key>${_key}</key>[ \t\r\n]*<string>${_value}</string>")
    message(FATAL_ERROR "Info.plist: ${_key} is not ${_value}")
  endif()
endforeach()
message(STATUS "Norvy.saver: every file in place; the host loads NorvyScreenSaverView from libnorvy_mac_saver")
