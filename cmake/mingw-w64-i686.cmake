# Cross-build for 32-bit Windows (i686) with MinGW-w64; the programs run on
# 64-bit Windows as well.
set(VEK_MINGW_PREFIX i686-w64-mingw32)
set(CMAKE_SYSTEM_PROCESSOR x86)
include(${CMAKE_CURRENT_LIST_DIR}/mingw-w64-common.cmake)
