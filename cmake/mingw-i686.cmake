# Cross build for 32-bit Windows, the product, with MinGW-w64 (Debian's
# i686-w64-mingw32).
set(CMAKE_SYSTEM_PROCESSOR i686)
set(TKX_MINGW_PREFIX i686-w64-mingw32)
include(${CMAKE_CURRENT_LIST_DIR}/mingw.cmake)

# ctest runs the Windows executables through Wine. tools/wine-test.sh gives
# it the loader, the prefix, the display and the locale.
if(NOT CMAKE_CROSSCOMPILING_EMULATOR)
  set(CMAKE_CROSSCOMPILING_EMULATOR wine)
endif()
