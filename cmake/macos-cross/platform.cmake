# What CMake's Darwin support would set from the Mac it runs on (it asks sw_vers, which Linux
# lacks): a macOS with rpaths. Loaded after that support, through the toolchain file.
set(CMAKE_SHARED_LIBRARY_RUNTIME_C_FLAG "-Wl,-rpath,")
set(CMAKE_SHARED_LIBRARY_RUNTIME_CXX_FLAG "-Wl,-rpath,")
unset(CMAKE_LINK_DEPENDENT_LIBRARY_FILES)
