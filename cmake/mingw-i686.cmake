# Cross build for 32-bit Windows with MinGW-w64 (Debian's i686-w64-mingw32).
# The posix-threads flavour of the compiler: its standard library has
# std::mutex, which GoogleTest needs, and with -static (top-level
# CMakeLists) libwinpthread is linked in, so no runtime DLL ships beside the
# executables.
set(CMAKE_SYSTEM_NAME Windows)
set(CMAKE_SYSTEM_PROCESSOR i686)

set(TKX_MINGW_PREFIX i686-w64-mingw32)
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

# ctest runs the Windows executables through Wine. tools/wine-test.sh gives
# it the prefix, the display and the locale.
if(NOT CMAKE_CROSSCOMPILING_EMULATOR)
  set(CMAKE_CROSSCOMPILING_EMULATOR wine)
endif()
