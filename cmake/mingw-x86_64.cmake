# Cross build for 64-bit Windows with MinGW-w64 (Debian's x86_64-w64-mingw32):
# the same programs, for testing under Wine's 64-bit loader on hosts that run
# no 32-bit code. The product shipped is the 32-bit build.
set(CMAKE_SYSTEM_PROCESSOR x86_64)
set(TKX_MINGW_PREFIX x86_64-w64-mingw32)
include(${CMAKE_CURRENT_LIST_DIR}/mingw.cmake)

# The plain `wine` script takes the 32-bit loader whenever it is installed;
# tools/wine-test.sh names the 64-bit loader here.
if(NOT CMAKE_CROSSCOMPILING_EMULATOR)
  set(CMAKE_CROSSCOMPILING_EMULATOR /usr/lib/wine/wine64)
endif()
