# i686 Windows build: the shipped 32-bit deliverables (built, not run here).
set(TALVEX_MINGW_TRIPLET i686-w64-mingw32)
include(${CMAKE_CURRENT_LIST_DIR}/mingw-w64-common.cmake)
