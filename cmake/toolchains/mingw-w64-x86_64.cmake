# x86_64 Windows build: the test build. Its programs run under 64-bit Wine.
set(TALVEX_MINGW_TRIPLET x86_64-w64-mingw32)
include(${CMAKE_CURRENT_LIST_DIR}/mingw-w64-common.cmake)
