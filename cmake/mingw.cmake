# Shared by the MinGW-w64 toolchain files, which set TKX_MINGW_PREFIX and
# CMAKE_SYSTEM_PROCESSOR first. The posix-threads flavour of the compiler:
# its standard library has std::mutex, which GoogleTest needs, and with
# -static (top-level CMakeLists) libwinpthread is linked in, so no runtime
# DLL ships beside the executables.
set(CMAKE_SYSTEM_NAME Windows)

set(CMAKE_C_COMPILER ${TKX_MINGW_PREFIX}-gcc-posix)
set(CMAKE_CXX_COMPILER ${TKX_MINGW_PREFIX}-g++-posix)
set(CMAKE_RC_COMPILER ${TKX_MINGW_PREFIX}-windres)
set(CMAKE_AR ${TKX_MINGW_PREFIX}-ar CACHE FILEPATH "")
set(CMAKE_RANLIB ${TKX_MINGW_PREFIX}-ranlib CACHE FILEPATH "")

set(CMAKE_FIND_ROOT_PATH /usr/${TKX_MINGW_PREFIX})
set(CMAKE_FIND_ROOT_PATH_MODE_PROGRAM NEVER)
set(CMAKE_FIND_ROOT_PATH_MODE_LIBRARY ONLY)
set(CMAKE_FIND_ROOT_PATH_MODE_INCLUDE ONLY)
set(CMAKE_FIND_ROOT_PATH_MODE_PACKAGE ONLY)
