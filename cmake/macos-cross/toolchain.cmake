# CMake toolchain for the macOS build made on Linux (`make macos`): the compilers beside this file
# take Apple's driver flags, so the project's own CMake code, the bundle's included, builds for a
# Mac here exactly as it does on one. Both slices of every target, arm64 and x86_64.
set(CMAKE_SYSTEM_NAME Darwin)
# Darwin 22 is macOS 13. What else CMake would ask the Mac it runs on is in platform.cmake.
set(CMAKE_SYSTEM_VERSION 22.0)
set(CMAKE_USER_MAKE_RULES_OVERRIDE "${CMAKE_CURRENT_LIST_DIR}/platform.cmake")
set(CMAKE_SYSTEM_PROCESSOR arm64)
set(CMAKE_C_COMPILER "${CMAKE_CURRENT_LIST_DIR}/cc")
set(CMAKE_CXX_COMPILER "${CMAKE_CURRENT_LIST_DIR}/c++")
set(CMAKE_OSX_ARCHITECTURES "arm64;x86_64" CACHE STRING "")
# The SDK is the one Zig carries: there is no Xcode to ask for one (the compilers ignore -isysroot).
set(CMAKE_OSX_SYSROOT macosx CACHE STRING "")
# LLVM's Mach-O tools (Debian's llvm-14; `cc` beside this file and tools/setup.sh name it too).
set(NORVY_LLVM_BIN /usr/lib/llvm-14/bin)
set(CMAKE_AR ${NORVY_LLVM_BIN}/llvm-ar CACHE FILEPATH "")
set(CMAKE_RANLIB ${NORVY_LLVM_BIN}/llvm-ranlib CACHE FILEPATH "")
set(CMAKE_INSTALL_NAME_TOOL ${NORVY_LLVM_BIN}/llvm-install-name-tool CACHE FILEPATH "")
set(NORVY_MACOS_CROSS ON)
